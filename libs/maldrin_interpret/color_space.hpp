#pragma once
// Colour spaces: the families a PDF names, read from their objects into an
// immutable value shared through counted handles. Nothing here reports an
// error: an unusable colour space object gives no colour space and the
// caller decides what to draw.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/function.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/small_vec.hpp"

namespace sarnitex::maldrin_interpret {

class IccProfile;
struct ColorSpace;
using SharedColorSpace = std::shared_ptr<const ColorSpace>;
using ColorComponents = ms::SmallVec<float, 4>;

struct DeviceCmyk {};
struct DeviceGray {};
struct DeviceRgb {};
struct PatternSpace {
  SharedColorSpace underlying;
};
struct Indexed {
  std::vector<ColorComponents> table;
  SharedColorSpace base;
  std::uint32_t complete_entries = 0;
  bool out_of_range = false;
  bool lookup_missing = false;
  std::uint8_t hival = 0;
};
struct IccBased {
  std::shared_ptr<const IccProfile> profile;
};
struct CalGray {
  std::array<float, 3> white_point{1, 1, 1};
  std::array<float, 3> black_point{0, 0, 0};
  float gamma = 1;
};
struct CalRgb {
  std::array<float, 3> white_point{1, 1, 1};
  std::array<float, 3> black_point{0, 0, 0};
  std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // XA YA ZA XB YB ZB XC YC ZC
  std::array<float, 3> gamma{1, 1, 1};
};
struct Lab {
  std::array<float, 4> range{-100, 100, -100, 100};  // a min, a max, b min, b max
  std::array<float, 3> white_point{1, 1, 1};
};
struct Separation {
  std::optional<Function> tint_transform;
  SharedColorSpace alternate;
  bool is_none = false;
  bool is_all = false;
};
struct DeviceN {
  std::optional<Function> tint_transform;
  SharedColorSpace alternate;
  std::uint8_t num_components = 1;
  bool all_none = false;
};

// Nested colour spaces are read at depths 0 to 31.
inline constexpr std::uint32_t kMaxColorSpaceDepth = 32;

struct ColorSpace {
  using Value = std::variant<DeviceCmyk, DeviceGray, DeviceRgb, PatternSpace, Indexed, IccBased, CalGray, CalRgb, Lab,
                             Separation, DeviceN>;
  Value value;

  static std::optional<ColorSpace> from_name(std::string_view name);
  static std::optional<ColorSpace> parse(const ms::SyntaxObject& object, const InterpreterCache& cache,
                                         std::uint32_t depth);
  static std::optional<SharedColorSpace> parse_nested(const ms::SyntaxObject& object, const InterpreterCache& cache,
                                                      std::uint32_t depth);
  // Resource colour spaces and inline images: an Indexed space without its
  // lookup is accepted.
  static std::optional<SharedColorSpace> parse_shared(const ms::SyntaxObject& object, const InterpreterCache& cache);
  static SharedColorSpace device_gray();
  static SharedColorSpace device_rgb();
  static SharedColorSpace device_cmyk();

  std::uint8_t num_components() const;
  ColorComponents initial_color() const;
  ColorSpace clone() const { return *this; }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  // This space, or the underlying space of a Pattern space.
  const ColorSpace& without_pattern() const;
};

// One colour of the graphics state.
struct Color {
  SharedColorSpace color_space;
  ColorComponents components;
  float alpha = 1;
};

CalGray read_cal_gray(const ms::SyntaxDict& dict);
CalRgb read_cal_rgb(const ms::SyntaxDict& dict);
Lab read_lab(const ms::SyntaxDict& dict);
std::optional<Indexed> parse_indexed(const ms::SyntaxArray& array, const InterpreterCache& cache, std::uint32_t depth,
                                     bool accept_missing_lookup);
std::optional<Separation> parse_separation(const ms::SyntaxArray& array, const InterpreterCache& cache,
                                           std::uint32_t depth);
std::optional<DeviceN> parse_device_n(const ms::SyntaxArray& array, const InterpreterCache& cache, std::uint32_t depth);

// The family's name as a short token, for listings.
std::string_view color_space_family(const ColorSpace& space);

}  // namespace sarnitex::maldrin_interpret
