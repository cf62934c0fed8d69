#pragma once
// The rasteriser's plain values: device-space points and lines, pixel and
// wide-tile rectangles, colours, blend modes, the SIMD level and the image
// registry.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace sarnitex::fennic_common {

// A broken precondition inside the rasteriser: a programming error, never a
// condition that input can cause. Thrown with the guard's fixed text.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void internal_error(const std::string& message);

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

using Point32 = Point;

struct Line {
  Point p0;
  Point p1;
  friend bool operator==(const Line&, const Line&) = default;
};

// Cells x0 <= x < x1, y0 <= y < y1.
struct RectU16 {
  std::uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool is_empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const RectU16&, const RectU16&) = default;
};

// A rectangle counted in wide tiles of 256 x 4 pixels.
struct WideTilesBbox {
  RectU16 bbox;

  static WideTilesBbox empty_union() { return {{65535, 65535, 0, 0}}; }
  // The whole canvas of width x height pixels.
  static WideTilesBbox canvas(std::uint16_t width, std::uint16_t height);
  bool is_empty() const { return bbox.is_empty(); }
  WideTilesBbox intersect(const WideTilesBbox& o) const;
  void union_with(const WideTilesBbox& o);
  friend bool operator==(const WideTilesBbox&, const WideTilesBbox&) = default;
};

struct StraightColor {
  float r = 0, g = 0, b = 0, a = 0;
};

struct PremulRgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  std::uint32_t to_u32() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
  }
  friend bool operator==(const PremulRgba8&, const PremulRgba8&) = default;
};

struct PremulF32 {
  float r = 0, g = 0, b = 0, a = 0;
};

struct PremulColor {
  PremulRgba8 premul_u8;
  PremulF32 premul_f32;

  static PremulColor from_straight(StraightColor c);
  bool is_opaque() const { return premul_f32.a == 1.0f; }
};

// x*255 + 0.5 in f32, clamped to [0, 255] and truncated; NaN gives 0.
std::uint8_t unit_to_u8(float x);

enum class MixMode : std::uint8_t {
  Normal = 0, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
  HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity
};

enum class ComposeMode : std::uint8_t {
  Clear = 0, Copy, Dest, SrcOver, DestOver, SrcIn, DestIn, SrcOut, DestOut, SrcAtop, DestAtop, Xor, Plus, PlusLighter
};

struct BlendMode {
  MixMode mix = MixMode::Normal;
  ComposeMode compose = ComposeMode::SrcOver;
  bool is_default() const { return mix == MixMode::Normal && compose == ComposeMode::SrcOver; }
  friend bool operator==(const BlendMode&, const BlendMode&) = default;
};

// Which copy of the per-level routines runs: a baseline one, one using
// SSE up to 4.2 and one using AVX2 and FMA with 256-bit vectors.
struct Level {
  enum Value : std::uint8_t { Fallback = 0, Sse4_2 = 1, Avx2 = 2 };
  Value value = Fallback;

  constexpr Level() = default;
  constexpr Level(Value v) : value(v) {}
  constexpr operator Value() const { return value; }

  // The best level this processor runs.
  static Level detect();
  // Whether this processor runs the copies of a level.
  static bool supported(Level level);
  const char* name() const;
};

class Pixmap;

class ImageRegistry {
 public:
  void insert(std::uint32_t id, std::shared_ptr<const Pixmap> pixmap) { map_[id] = std::move(pixmap); }
  std::shared_ptr<const Pixmap> get(std::uint32_t id) const {
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::uint32_t, std::shared_ptr<const Pixmap>> map_;
};

}  // namespace sarnitex::fennic_common
