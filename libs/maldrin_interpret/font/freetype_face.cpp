#include "maldrin_interpret/font/freetype_face.hpp"

#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>

namespace sarnitex::maldrin_interpret {

FreeTypeFace::~FreeTypeFace() {
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
}

std::unique_ptr<FreeTypeFace> open_freetype(support::ByteView bytes, std::uint32_t index) {
  auto ft = std::make_unique<FreeTypeFace>();
  if (FT_Init_FreeType(&ft->library) != 0) {
    ft->library = nullptr;
    return nullptr;
  }
  FT_UInt version = TT_INTERPRETER_VERSION_35;
  FT_Property_Set(ft->library, "truetype", "interpreter-version", &version);
  if (FT_New_Memory_Face(ft->library, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(index),
                         &ft->face) != 0) {
    ft->face = nullptr;
    return nullptr;
  }
  return ft;
}

namespace {

struct Collector {
  OutlinePath path;
  double scale = 1;
  OutlinePoint start{};
  OutlinePoint at(const FT_Vector* v) const {
    // Coordinates reach the path as 32-bit floats, widened unchanged.
    return {static_cast<float>(v->x * scale), static_cast<float>(v->y * scale)};
  }
  void finish() {
    if (path.empty() || path.back().verb == PathVerb::ClosePath) return;
    if (path.back().verb == PathVerb::LineTo && path.back().points[0] == start) path.pop_back();
    path.push_back(PathElement{PathVerb::ClosePath, {}});
  }
};

}  // namespace

OutlinePath decompose_outline(FT_Outline* outline, double scale) {
  Collector c;
  c.scale = scale;
  c.path.reserve(static_cast<std::size_t>(std::max<int>(0, outline->n_points)) + 2 * std::max<int>(0, outline->n_contours));
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* u) {
    auto* c = static_cast<Collector*>(u);
    c->finish();
    c->start = c->at(to);
    c->path.push_back(PathElement{PathVerb::MoveTo, {c->start}});
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* u) {
    auto* c = static_cast<Collector*>(u);
    c->path.push_back(PathElement{PathVerb::LineTo, {c->at(to)}});
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* ctl, const FT_Vector* to, void* u) {
    auto* c = static_cast<Collector*>(u);
    c->path.push_back(PathElement{PathVerb::QuadTo, {c->at(ctl), c->at(to)}});
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* c = static_cast<Collector*>(u);
    c->path.push_back(PathElement{PathVerb::CurveTo, {c->at(c1), c->at(c2), c->at(to)}});
    return 0;
  };
  FT_Outline_Decompose(outline, &funcs, &c);
  c.finish();
  return std::move(c.path);
}

}  // namespace sarnitex::maldrin_interpret
