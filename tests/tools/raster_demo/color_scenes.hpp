#pragma once
// The demo's colour scenes: drawing operations with solid, gradient and
// image paints, clips, layers, blend modes and masks, played onto the
// rasteriser's canvas or onto a cairo ARGB32 surface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "bezier/stroke.hpp"
#include "fennic_common/paint.hpp"
#include "fennic_common/pixmap.hpp"
#include "fennic_common/strip.hpp"

namespace sarnitex::raster_demo::color {

namespace fc = fennic_common;

struct SetPaint {
  std::variant<fc::StraightColor, fc::GradientSpec, fc::ImageSpec> paint;
  bezier::Affine paint_transform;
};
struct FillOp {
  bezier::BezPath path;
  bezier::Affine transform;
  fc::FillRule rule = fc::FillRule::NonZero;
  fc::BlendMode blend;
};
struct StrokeOp {
  bezier::BezPath path;
  bezier::Affine transform;
  bezier::Stroke style;
};
struct ClipOp {
  bezier::BezPath path;
  bezier::Affine transform;
};
struct PopClipOp {};
struct Ops;
struct LayerOp {
  std::optional<bezier::BezPath> clip;
  fc::BlendMode blend;
  float opacity = 1.0f;
  // A mask drawn from its own operations, read by alpha or by luminosity.
  std::shared_ptr<Ops> mask;
  bool luminosity = false;
};
struct PopLayerOp {};
using Op = std::variant<SetPaint, FillOp, StrokeOp, ClipOp, PopClipOp, LayerOp, PopLayerOp>;
struct Ops {
  std::vector<Op> ops;
};

struct ColorScene {
  std::string name;
  bool peer = false;  // cairo draws it the same way
  bool image = false;  // judged with the looser image bounds
  std::uint16_t width = 256;
  std::uint16_t height = 256;
  std::optional<std::uint64_t> max_coverage;
  Ops ops;
};

std::vector<std::string> scene_names();
std::optional<ColorScene> make_scene(const std::string& name, std::optional<std::pair<int, int>> size);

// Premultiplied RGBA8, row after row.
struct Picture {
  std::uint16_t width = 0, height = 0;
  std::vector<std::uint8_t> px;
};

struct OursResult {
  Picture picture;
  bool coverage_full = false;
  std::uint64_t counted_bytes = 0;
};
OursResult render_ours(const ColorScene& scene, fc::Level level);
Picture render_cairo(const ColorScene& scene);
// Draws the scene with cairo onto an ARGB32 surface and drops it (for
// timing).
void draw_cairo(const ColorScene& scene);

}  // namespace sarnitex::raster_demo::color
