#pragma once
// Helpers of the font tests: files, sfnt tables and FreeType outlines in
// the same form as ours (1000 units per em, each contour closed).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "maldrin_interpret/font/outline.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret::testing {

inline support::Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return support::Bytes(std::istreambuf_iterator<char>(f), {});
}

// A table of a single-face sfnt file, found through its table directory.
inline std::optional<support::Bytes> sfnt_table(const support::Bytes& file, std::string_view tag) {
  auto be = [&](std::size_t p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | file[p + i];
    return v;
  };
  if (file.size() < 12) return std::nullopt;
  std::uint32_t count = be(4, 2);
  for (std::uint32_t i = 0; i < count && 12 + 16 * (i + 1) <= file.size(); ++i) {
    std::size_t rec = 12 + 16 * i;
    if (std::string_view(reinterpret_cast<const char*>(&file[rec]), 4) != tag) continue;
    std::uint32_t off = be(rec + 8, 4), len = be(rec + 12, 4);
    if (off > file.size() || len > file.size() - off) return std::nullopt;
    return support::Bytes(file.begin() + off, file.begin() + off + len);
  }
  return std::nullopt;
}

// Collects FreeType's decomposition: each contour ends with a close, a
// last line onto the contour's start dropped.
struct FtCollector {
  OutlinePath path;
  double scale = 1;
  OutlinePoint start{};
  OutlinePoint at(const FT_Vector* v) const { return {v->x * scale, v->y * scale}; }
  void finish() {
    if (path.empty() || path.back().verb == PathVerb::ClosePath) return;
    if (path.back().verb == PathVerb::LineTo && path.back().points[0] == start) path.pop_back();
    path.push_back(OutlineElement{PathVerb::ClosePath, {}});
  }
};

inline OutlinePath freetype_outline(FT_Face face, unsigned gid, double scale, bool* ok = nullptr) {
  FtCollector c;
  c.scale = scale;
  bool loaded = FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 &&
                face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
  if (ok) *ok = loaded;
  if (!loaded) return {};
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    c->finish();
    c->start = c->at(to);
    c->path.push_back(OutlineElement{PathVerb::MoveTo, {c->start}});
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    c->path.push_back(OutlineElement{PathVerb::LineTo, {c->at(to)}});
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* ctl, const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    c->path.push_back(OutlineElement{PathVerb::QuadTo, {c->at(ctl), c->at(to)}});
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* c = static_cast<FtCollector*>(u);
    c->path.push_back(OutlineElement{PathVerb::CurveTo, {c->at(c1), c->at(c2), c->at(to)}});
    return 0;
  };
  FT_Outline_Decompose(&face->glyph->outline, &funcs, &c);
  c.finish();
  return c.path;
}

// "" when the paths agree within `tolerance`, else what differs first.
inline std::string compare_paths(const OutlinePath& a, const OutlinePath& b, double tolerance) {
  if (a.size() != b.size()) return "element count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].verb != b[i].verb) return "verb of element " + std::to_string(i);
    for (int k = 0; k < 3; ++k)
      if (std::fabs(a[i].points[k].x - b[i].points[k].x) > tolerance ||
          std::fabs(a[i].points[k].y - b[i].points[k].y) > tolerance)
        return "point of element " + std::to_string(i) + ": " + std::to_string(a[i].points[k].x) + "," +
               std::to_string(a[i].points[k].y) + " vs " + std::to_string(b[i].points[k].x) + "," +
               std::to_string(b[i].points[k].y);
  }
  return "";
}

}  // namespace sarnitex::maldrin_interpret::testing
