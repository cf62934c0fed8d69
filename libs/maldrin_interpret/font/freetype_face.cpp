#include "maldrin_interpret/font/freetype_face.hpp"

#include "support/numeric.hpp"

#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// Writes the path's elements in place (no element is built elsewhere and
// copied in); unused points stay zero. With `kOptimistic`, coordinates are
// taken to lie within ±2^40 (so that, times a scale of at most 2^80, they
// fit a float without saturation); one that does not is clamped and
// noted, and the caller starts again with the saturating conversion.
template <bool kOptimistic>
struct Collector {
  static constexpr FT_Pos kLimit = FT_Pos(1) << 40;
  OutlinePath& path;
  double scale = 1;
  OutlinePoint start{};
  std::uint64_t outside = 0;
  // Coordinates reach the path as 32-bit floats, widened unchanged.
  double coordinate(FT_Pos v) {
    if constexpr (kOptimistic) {
      // Shifted by 2^40 a coordinate within the limit has no bit at 2^41
      // or above.
      outside |= static_cast<std::uint64_t>(v) + static_cast<std::uint64_t>(kLimit);
      v = std::clamp(v, -kLimit, kLimit);
      return static_cast<double>(static_cast<float>(static_cast<double>(v) * scale));
    } else {
      return static_cast<double>(support::saturating_float(static_cast<double>(v) * scale));
    }
  }
  bool all_within() const { return outside >> 41 == 0; }
  // Each coordinate is stored on its own (a point assembled first and then
  // copied costs more).
  void put(OutlinePoint& p, const FT_Vector& v) {
    p.x = coordinate(v.x);
    p.y = coordinate(v.y);
  }
  OutlineElement& add(PathVerb verb) {
    OutlineElement& e = path.emplace_back();
    e.verb = verb;
    return e;
  }
  void finish() {
    if (path.empty() || path.back().verb == PathVerb::ClosePath) return;
    if (path.back().verb == PathVerb::LineTo && path.back().points[0] == start) path.pop_back();
    add(PathVerb::ClosePath);
  }
};

// GCC's straight-line vectoriser would pair coordinates up through the
// stack in the walk below, which costs more than it saves.
#if defined(__GNUC__) && !defined(__clang__)
#define SARNITEX_OUTLINE_WALK [[gnu::flatten, gnu::optimize("no-tree-slp-vectorize")]]
#else
#define SARNITEX_OUTLINE_WALK [[gnu::flatten]]
#endif

// FreeType's decomposition rules, walked over the points and tags directly:
// implied on-curve points halfway between two conic controls (integer
// halves), a contour starting on a control, cubic pairs, and each contour
// returning to its start. False when an optimistic walk met a coordinate
// beyond its limit.
template <bool kOptimistic>
SARNITEX_OUTLINE_WALK bool decompose_into(const FT_Outline* outline, double scale,
                                                                            OutlinePath& path) {
  Collector<kOptimistic> c{path, scale};
  const FT_Vector* points = outline->points;
  const char* tags = outline->tags;
  auto tag = [&](int i) { return FT_CURVE_TAG(tags[i]); };
  auto mid = [](const FT_Vector& a, const FT_Vector& b) { return FT_Vector{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  auto move = [&](const FT_Vector& v) {
    c.finish();
    c.put(c.start, v);
    c.add(PathVerb::MoveTo).points[0] = c.start;
  };
  auto line = [&](const FT_Vector& v) { c.put(c.add(PathVerb::LineTo).points[0], v); };
  auto conic = [&](const FT_Vector& ctl, const FT_Vector& v) {
    OutlineElement& e = c.add(PathVerb::QuadTo);
    c.put(e.points[0], ctl);
    c.put(e.points[1], v);
  };
  auto cubic = [&](const FT_Vector& c1, const FT_Vector& c2, const FT_Vector& v) {
    OutlineElement& e = c.add(PathVerb::CurveTo);
    c.put(e.points[0], c1);
    c.put(e.points[1], c2);
    c.put(e.points[2], v);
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
  return c.all_within();
}

}  // namespace

OutlinePath decompose_outline(FT_Outline* outline, double scale) {
  OutlinePath path;
  // Room for every element: each takes a point of its own but for a
  // contour's move, closing line and close, of which at most two do not.
  path.reserve(static_cast<std::size_t>(std::max<int>(0, outline->n_points)) + 2 * std::max<int>(0, outline->n_contours));
  if (std::isfinite(scale) && std::fabs(scale) <= 0x1p80 && decompose_into<true>(outline, scale, path)) return path;
  path.clear();
  decompose_into<false>(outline, scale, path);
  return path;
}

}  // namespace sarnitex::maldrin_interpret
