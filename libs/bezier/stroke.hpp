#pragma once
// Stroke outlining: a path and a stroke style become an outline path whose
// non-zero fill is the area the stroke covers, within a given tolerance.
// The outline is the sum of consistently oriented pieces (segment bodies,
// outer join wedges and caps), so where it overlaps itself the winding only
// grows and a non-zero fill has no holes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bezier/path.hpp"

namespace sarnitex::bezier {

enum class Join : std::uint8_t { Bevel = 0, Miter = 1, Round = 2 };
enum class Cap : std::uint8_t { Butt = 0, Square = 1, Round = 2 };

struct Stroke {
  double width = 1.0;
  Join join = Join::Miter;
  // The largest ratio of miter length to line width that keeps a miter;
  // sharper corners are bevelled.
  double miter_limit = 10.0;
  Cap start_cap = Cap::Butt;
  Cap end_cap = Cap::Butt;
  std::vector<double> dash_pattern;
  double dash_offset = 0.0;
};

// Where a stroke will be seen: its outline is filled through `transform`,
// and only what lands in `rect` (device space) is drawn. With an area set, a
// curve too long to flatten cheaply is cut at the stretches whose outline
// cannot reach the area, and those stretches are outlined along their
// chords; the winding inside the area is the same as with the full
// flattening, and dashes keep their phase (a chord counts its curve's
// length).
struct StrokeArea {
  Affine transform;
  Rect rect;
};

// Scratch of the stroker, kept between calls so that stroking allocates
// only when a buffer must grow. `output` is replaced by every call.
struct StrokeCtx {
  BezPath output;
  // Set by the caller before stroking; kept until changed.
  std::optional<StrokeArea> area;
  // Polyline points made from curves by the last call (a work measure).
  std::uint64_t curve_points = 0;
  // Working polyline of one subpath and one dash, with a flag per vertex
  // telling whether it lies inside a flattened curve (joined round).
  std::vector<Point> poly;
  std::vector<std::uint8_t> smooth;
  std::vector<Point> dash;
  std::vector<std::uint8_t> dash_smooth;
  std::vector<Point> first_dash;
  std::vector<std::uint8_t> first_dash_smooth;
  // Chords standing for off-area stretches of a curve, as (index of the
  // vertex ending the chord, length of the curve it replaces).
  std::vector<std::pair<std::size_t, double>> chord_lengths;
};

// The most dash intervals one stroke may cut; a longer walk is refused and
// gives an empty outline instead of running for a very long time.
inline constexpr std::uint64_t kMaxDashIntervals = std::uint64_t{1} << 24;
// The most lines one curve is cut into in user space.
inline constexpr std::uint32_t kMaxCurveSegments = 65536;
// A curve needing more lines than this is cut against the stroke's area
// when one is set. A curve whose points all lie within a 65,535-pixel
// device needs fewer, so such curves are always flattened whole.
inline constexpr std::uint32_t kAreaCutSegments = 4096;
// The most elements a stroke's outline (and the polyline it is made from)
// may hold, about 470 MB of outline; a larger stroke gives an empty outline
// instead of exhausting memory.
inline constexpr std::size_t kMaxOutlineElements = std::size_t{1} << 23;

void stroke(const std::vector<PathEl>& path, const Stroke& style, double tolerance, StrokeCtx& ctx);

}  // namespace sarnitex::bezier
