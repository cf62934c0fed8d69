#pragma once
// Colour spaces named by content: the operand of `cs` and `CS`, looked up
// among the resources and cached per document, and the resources' default
// colour spaces that stand in for the device spaces.
#include <array>
#include <optional>
#include <string_view>

#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

enum class DeviceFamily : std::uint8_t { Gray = 0, Rgb = 1, Cmyk = 2 };

// The default colour spaces of one content stream: each slot is filled at
// most once, with a space or with nothing, and the key of its object.
struct DefaultColorSpaces {
  struct Slot {
    std::optional<SharedColorSpace> space;
    CacheKey key;
  };
  std::array<std::optional<Slot>, 3> slots;
};

// What colour-space lookup needs of the content being run.
struct ColorSpaceContext {
  ms::SharedResources resources;
  DefaultColorSpaces* defaults = nullptr;
  InterpreterCache cache;
};

std::optional<DeviceFamily> device_family(std::string_view name);
std::optional<DeviceFamily> device_family_of(const ms::SyntaxObject& object);
std::optional<SharedColorSpace> default_color_space(ColorSpaceContext& context, DeviceFamily family);
std::optional<SharedColorSpace> lookup_color_space(std::string_view name, ColorSpaceContext& context);

}  // namespace sarnitex::maldrin_interpret
