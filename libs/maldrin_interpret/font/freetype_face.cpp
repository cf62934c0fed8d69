#include "maldrin_interpret/font/freetype_face.hpp"

#include "support/numeric.hpp"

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
    return {support::saturating_float(v->x * scale), support::saturating_float(v->y * scale)};
  }
  void finish() {
    if (path.empty() || path.back().verb == PathVerb::ClosePath) return;
    if (path.back().verb == PathVerb::LineTo && path.back().points[0] == start) path.pop_back();
    path.push_back(OutlineElement{PathVerb::ClosePath, {}});
  }
};

}  // namespace

// FreeType's decomposition rules, walked over the points and tags directly:
// implied on-curve points halfway between two conic controls (integer
// halves), a contour starting on a control, cubic pairs, and each contour
// returning to its start.
OutlinePath decompose_outline(FT_Outline* outline, double scale) {
  Collector c;
  c.scale = scale;
  c.path.reserve(static_cast<std::size_t>(std::max<int>(0, outline->n_points)) + 2 * std::max<int>(0, outline->n_contours));
  const FT_Vector* points = outline->points;
  const char* tags = outline->tags;
  auto tag = [&](int i) { return FT_CURVE_TAG(tags[i]); };
  auto mid = [](const FT_Vector& a, const FT_Vector& b) { return FT_Vector{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  auto move = [&](const FT_Vector& v) {
    c.finish();
    c.start = c.at(&v);
    c.path.push_back(OutlineElement{PathVerb::MoveTo, {c.start}});
  };
  auto line = [&](const FT_Vector& v) { c.path.push_back(OutlineElement{PathVerb::LineTo, {c.at(&v)}}); };
  auto conic = [&](const FT_Vector& ctl, const FT_Vector& v) {
    c.path.push_back(OutlineElement{PathVerb::QuadTo, {c.at(&ctl), c.at(&v)}});
  };
  auto cubic = [&](const FT_Vector& c1, const FT_Vector& c2, const FT_Vector& v) {
    c.path.push_back(OutlineElement{PathVerb::CurveTo, {c.at(&c1), c.at(&c2), c.at(&v)}});
  };
  int first = 0;
  for (int n = 0; n < outline->n_contours; ++n) {
    int last = outline->contours[n];
    if (last < first || last >= outline->n_points) break;
    FT_Vector v_start = points[first], v_last = points[last];
    int limit = last;
    int point = first;
    if (tag(first) == FT_CURVE_TAG_CUBIC) break;
    if (tag(first) == FT_CURVE_TAG_CONIC) {
      if (tag(last) == FT_CURVE_TAG_ON) {
        v_start = v_last;
        --limit;
      } else {
        v_start = mid(v_start, v_last);
      }
      --point;
    }
    move(v_start);
    bool closed = false, bad = false;
    while (point < limit && !bad) {
      ++point;
      int t = tag(point);
      if (t == FT_CURVE_TAG_ON) {
        line(points[point]);
        continue;
      }
      if (t == FT_CURVE_TAG_CONIC) {
        FT_Vector control = points[point];
        for (;;) {
          if (point < limit) {
            ++point;
            FT_Vector vec = points[point];
            int t2 = tag(point);
            if (t2 == FT_CURVE_TAG_ON) {
              conic(control, vec);
              break;
            }
            if (t2 != FT_CURVE_TAG_CONIC) {
              bad = true;
              break;
            }
            conic(control, mid(control, vec));
            control = vec;
            continue;
          }
          conic(control, v_start);
          closed = true;
          break;
        }
        if (closed) break;
        continue;
      }
      // Cubic: two controls, then the end point (or the start).
      if (point + 1 > limit || tag(point + 1) != FT_CURVE_TAG_CUBIC) {
        bad = true;
        break;
      }
      FT_Vector c1 = points[point], c2 = points[point + 1];
      point += 2;
      if (point <= limit) {
        cubic(c1, c2, points[point]);
        continue;
      }
      cubic(c1, c2, v_start);
      closed = true;
      break;
    }
    if (bad) break;
    if (!closed) line(v_start);
    first = last + 1;
  }
  c.finish();
  return std::move(c.path);
}

}  // namespace sarnitex::maldrin_interpret
