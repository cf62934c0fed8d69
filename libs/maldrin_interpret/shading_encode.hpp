#pragma once
// Shadings brought into device space for one fill: formulas for
// function-based, axial and radial shadings, and meshes rasterised once
// into a window of device pixels; the colour at any device point.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/shading.hpp"

namespace sarnitex::maldrin_interpret {

struct MeshDrawing;

// Colour values of device pixels written by the mesh rasteriser: the
// colour components, or t for a shading with a function. A dense window
// over the part of the fill area that the mesh can reach, with a bit per
// pixel saying whether any triangle wrote it. A window of more than
// 256 MiB is held one band of rows at a time: the mesh is drawn again for
// each band, with the budgets it was charged the first time.
class SampleMap {
 public:
  SampleMap() = default;

  // The values at pixel (x, y), or none when nothing was written there.
  std::optional<std::span<const float>> at(std::uint16_t x, std::uint16_t y) const;
  std::size_t channels() const { return channels_; }
  bool any_written() const { return written_any_; }
  // The smallest x and y written, and the largest plus one.
  std::array<std::uint32_t, 4> written_bounds() const { return {min_x_, min_y_, max_x_ + 1, max_y_ + 1}; }
  // Rows held at once (all of the window unless it was cut into bands).
  std::uint32_t band_rows() const { return band_rows_; }
  // How many times the mesh was drawn (1 + bands drawn again).
  std::uint32_t passes() const { return passes_; }
  // The byte cost of the window held now.
  std::uint64_t held_bytes() const { return value_count_ * sizeof(float) + written_.size() * 8; }

 private:
  friend class MeshRasterizer;
  friend struct SampleMapAccess;

  void draw_band(std::uint32_t first_row) const;

  // The pixel window: columns x0 … x1 − 1, rows y0 … y1 − 1.
  std::uint32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  std::size_t channels_ = 0;
  // The rows held now: band_y0_ … band_y0_ + band_rows_ − 1.
  mutable std::uint32_t band_y0_ = 0;
  std::uint32_t band_rows_ = 0;
  // Only written pixels' values are ever read: the window is not cleared.
  struct FreeDeleter {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], FreeDeleter> values_;
  std::size_t value_count_ = 0;
  mutable std::vector<std::uint64_t> written_;
  mutable std::uint32_t passes_ = 0;
  bool written_any_ = false;
  std::uint32_t min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;
  // What a band needs to be drawn again.
  std::shared_ptr<const MeshDrawing> drawing_;
};

struct EncodedFunctionBased {
  ShadingFunction function;
  bezier::Rect domain;  // x0 y0 x1 y1
};

struct EncodedGradient {
  ShadingFunction function;
  bool radial = false;
  double cx = 0, cy = 0;
  double r0 = 0, r1 = 0;
  std::array<float, 2> domain{0, 1};
  std::array<bool, 2> extend{false, false};
};

struct EncodedSampled {
  std::shared_ptr<const SampleMap> map;
  std::optional<ShadingFunction> function;
};

struct EncodedEmpty {};

using EncodedShadingKind = std::variant<EncodedFunctionBased, EncodedGradient, EncodedSampled, EncodedEmpty>;

struct EncodedShading {
  std::optional<TransferFunction> transfer;
  bool bounded_by_samples = false;
  // Smallest written x, y and largest plus one; all zero when none.
  bezier::Rect sample_bounds{0, 0, 0, 0};
  EncodedShadingKind kind = EncodedEmpty{};
  SharedColorSpace color_space;
  // Device space to the space `kind` is evaluated in.
  bezier::Affine transform;
  RgbaColor background{0, 0, 0, 0};
  float opacity = 1;

  // The colour at (x, y) in the space of `transform`; none when it cannot
  // be computed. Meshes drawn in bands are drawn again when another band
  // is asked for: sample them row by row, on one thread.
  std::optional<RgbaColor> sample(double x, double y) const;
};

// The per-thread count of mesh triangles that may still be drawn.
std::uint64_t& mesh_budget();

// `pattern.matrix` maps shading space to the device; `bounds` is the
// device rectangle that will be filled.
EncodedShading encode_shading(const ShadingPattern& pattern, const std::optional<bezier::Rect>& bounds);

// The device rectangle a rectangle of user space covers, within the clip
// bounds; an empty intersection has its maximum at its minimum.
bezier::Rect device_rect_bounds(const std::array<float, 4>& rect, const bezier::Affine& ctm,
                                const bezier::Rect& clip_bounds);

// The inverse of an affine map; none when it is singular.
std::optional<bezier::Affine> invert_affine(const bezier::Affine& m);

// Whether a device point lies inside a closed path (nonzero winding; a
// curve counts as the line to its end point).
bool inside_path(const std::vector<bezier::PathEl>& path, double x, double y);

// A fill sampled the way the page renderer paints it, over 8-bit RGB
// (three bytes a pixel, rows top to bottom): every pixel centre of the
// `width` × `height` device area, inside `clip` when given, mapped through
// `transform` and sampled; alpha times `opacity`, the transfer function
// applied, composited over what is there. With `bounded_by_samples`, only
// the written samples widened by one pixel are painted.
void sample_fill_rgb(const EncodedShading& encoded, std::span<std::uint8_t> rgb, std::uint32_t width,
                     std::uint32_t height, const std::vector<bezier::PathEl>* clip = nullptr);

}  // namespace sarnitex::maldrin_interpret
