#pragma once
// Paints: a premultiplied solid colour, or the index of an entry in the
// canvas's paint table. Gradients and images are encoded once per fill into
// entries holding everything the fine stage needs per pixel.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "fennic_common/pixmap.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {

struct IndexedPaint {
  std::uint32_t index = 0;
};

// Solid (tag 0) or Indexed (tag 1).
using Paint = std::variant<PremulColor, IndexedPaint>;

enum class ExtendMode : std::uint8_t { Pad = 0, Repeat = 1, Reflect = 2 };
enum class SamplingQuality : std::uint8_t { Nearest = 0, Bilinear = 1, Bicubic = 2 };
enum class TintMode : std::uint8_t { AlphaMask = 0, Modulate = 1 };
enum class AlphaSpace : std::uint8_t { Premultiplied = 0, Unpremultiplied = 1 };

struct Tint {
  StraightColor color;
  TintMode mode = TintMode::AlphaMask;
};

// A colour in the colour space named by its tag (0 is sRGB), alpha last.
struct TaggedColor {
  std::array<float, 4> components{0, 0, 0, 1};
  std::uint8_t color_space = 0;
  std::uint8_t missing = 0;
};

struct GradientStop {
  float offset = 0;
  TaggedColor color;
};

struct LinearShape {
  bezier::Point p0, p1;
};
struct RadialShape {
  bezier::Point c0;
  float r0 = 0;
  bezier::Point c1;
  float r1 = 0;
};
struct SweepShape {
  bezier::Point center;
  float angle0 = 0, angle1 = 0;
};
using GradientShape = std::variant<LinearShape, RadialShape, SweepShape>;

struct GradientSpec {
  GradientShape shape;
  std::vector<GradientStop> stops;
  ExtendMode extend = ExtendMode::Pad;
  std::uint8_t interpolation_space = 0;
  std::uint8_t hue_path = 0;
  AlphaSpace alpha_space = AlphaSpace::Premultiplied;
};

struct ImageId {
  std::uint32_t id = 0;
  bool may_have_transparency = true;
};
using ImageRef = std::variant<std::shared_ptr<const Pixmap>, ImageId>;

struct ImageSampling {
  ExtendMode x_extend = ExtendMode::Pad;
  ExtendMode y_extend = ExtendMode::Pad;
  SamplingQuality quality = SamplingQuality::Bilinear;
  float alpha = 1.0f;
};

struct ImageSpec {
  ImageRef source;
  ImageSampling sampling;
};

struct ColorSegment {
  float end = 0;
  std::array<float, 4> bias{};
  std::array<float, 4> slope{};
  bool premultiply_after = false;
};

struct FocusData {
  float r1 = 0;
  float focus_x = 0;
  bool swapped = false;

  // Radii divided by the centres' distance; appends the focal maps to m.
  static FocusData make(float r0, float r1, bezier::Affine& m);
};

struct ShapeLinear {};
struct ShapeConcentric {
  float bias = 0, scale = 0;
};
struct ShapeBand {
  float r_squared = 0;
};
struct ShapeFocal {
  FocusData focus;
  float inv_r1 = 0;
  float focus_x = 0;
};
struct ShapeSweep {
  float start_angle = 0, inv_sweep = 0;
};
using ShapeParams = std::variant<ShapeLinear, ShapeConcentric, ShapeBand, ShapeFocal, ShapeSweep>;

// A value built at most once, on first use; building it again from inside
// its own builder is a programming error.
template <class T>
class OnceTable {
 public:
  const T& get_or_init(const std::function<T()>& build) {
    if (value_) return *value_;
    if (building_) internal_error("reentrant init");
    building_ = true;
    try {
      value_ = std::make_shared<const T>(build());
    } catch (...) {
      building_ = false;
      throw;
    }
    building_ = false;
    return *value_;
  }
  bool built() const { return value_ != nullptr; }

 private:
  std::shared_ptr<const T> value_;
  bool building_ = false;
};

using ColorTableU8 = std::vector<PremulRgba8>;
using ColorTableF32 = std::vector<std::array<float, 4>>;

struct GradientEntry {
  std::vector<ColorSegment> segments;
  bezier::Affine transform;
  std::array<double, 2> x_step{};
  std::array<double, 2> y_step{};
  std::shared_ptr<OnceTable<ColorTableU8>> table_u8 = std::make_shared<OnceTable<ColorTableU8>>();
  std::shared_ptr<OnceTable<ColorTableF32>> table_f32 = std::make_shared<OnceTable<ColorTableF32>>();
  ShapeParams shape;
  bool may_be_undefined = false;
  bool may_have_transparency = false;
  ExtendMode extend = ExtendMode::Pad;
};

struct ImageEntry {
  ImageRef source;
  float alpha = 1.0f;
  ExtendMode x_extend = ExtendMode::Pad;
  ExtendMode y_extend = ExtendMode::Pad;
  SamplingQuality quality = SamplingQuality::Bilinear;
  bezier::Affine transform{};
  std::array<double, 2> x_step{};
  std::array<double, 2> y_step{};
  std::optional<Tint> tint{};
  bool may_have_transparency = true;
};

struct BlurredRectEntry {
  bezier::Affine transform;
  std::array<double, 2> x_step{};
  std::array<double, 2> y_step{};
  PremulColor color;
};

using PaintEntry = std::variant<GradientEntry, ImageEntry, BlurredRectEntry>;
using PaintTable = std::vector<PaintEntry>;

Paint encode_gradient(const GradientSpec& spec, const bezier::Affine& paint_transform, PaintTable& table);
Paint encode_image(const ImageSpec& spec, const bezier::Affine& paint_transform, PaintTable& table,
                   const std::optional<Tint>& tint);

// Whether a paint covers what lies under it completely wherever it is drawn.
bool paint_is_opaque(const Paint& paint, const PaintTable& table);

// The inverse of an affine map.
bezier::Affine invert(const bezier::Affine& m);

// The colour library's conversion of a tagged colour to straight sRGB. Only
// sRGB is known; every tag is read as sRGB.
StraightColor to_srgb(const TaggedColor& c);

}  // namespace sarnitex::fennic_common
