#pragma once
// Path flattening: a path under an affine transform becomes device-space
// lines under a fixed tolerance of 0.25 pixel, with curves that cannot reach
// the region of interest dropped and curves wholly left of it replaced by
// their chord. A path with NaN coordinates is refused whole.
#include <cstdint>
#include <vector>

#include "bezier/path.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {

// The fixed-size part of the cubic scratch: the samples of one cubic and
// the parameters of its quadratics.
struct FlattenScratch {
  Point32 even_pts[20] = {};
  Point32 odd_pts[16] = {};
  float a0[16] = {};
  float da[16] = {};
  float u0[16] = {};
  float uscale[16] = {};
  float val[16] = {};
  std::uint32_t n_quads = 0;
};

struct FlattenCtx : FlattenScratch {
  std::vector<Point32> flattened_cubics;
  // The inner points of a quadratic, kept so that flattening allocates only
  // when a buffer must grow.
  std::vector<double> quad_points;
};

// The most lines one curve may become, and one path; a path beyond either
// is refused whole (with a warning) rather than drawn without its tail.
inline constexpr std::uint32_t kMaxLinesPerCurve = 65536;
inline constexpr std::size_t kMaxLinesPerPath = std::size_t{1} << 24;

inline constexpr const char* kFlattenLogTarget = "fennic_common::flatten";
inline constexpr const char* kNanPathWarning = "A path contains NaN, ignoring it.";
inline constexpr const char* kHugePathWarning = "A path has too many lines, ignoring it.";

void flatten_path(Level level, const std::vector<bezier::PathEl>& path, const bezier::Affine& transform,
                  std::vector<Line>& line_buf, FlattenCtx& ctx, RectU16 bbox);

namespace detail {

// Per-level kernels of the flattener (built in flatten_simd.cpp).
struct QuadParams {
  double a0 = 0, a2 = 0, u0 = 0, uscale = 0;
};

struct FlattenKernels {
  // The quadratic rule in f64: the number of lines n (0 or 1 for a single
  // line) and the parameters for the inner points.
  std::uint32_t (*quad_prepare)(const double* p, QuadParams* params);
  // Inner points 1 .. n-1 of a quadratic, as f64 pairs.
  void (*quad_points)(const double* p, const QuadParams* params, std::uint32_t n, double* out);
  // The cubic's quadratics: fills the scratch and returns the line count m
  // (saturated) with the sum of the measures in *sum.
  std::uint64_t (*cubic_prepare)(const float* p, FlattenScratch* s, float* sum);
  // Points 0 .. m-1 of the cubic into out (m + 4 entries).
  void (*cubic_place)(const FlattenScratch* s, std::uint32_t m, float sum, Point32* out);
};

const FlattenKernels& flatten_kernels(Level level);

}  // namespace detail
}  // namespace sarnitex::fennic_common
