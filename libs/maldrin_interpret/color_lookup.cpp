#include "maldrin_interpret/color_lookup.hpp"

#include "maldrin_interpret/icc.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

// Nulls (and so unresolved objects) and dictionaries without bytes of
// their own have no key of their own: they are never cached.
std::optional<CacheKey> key_of(const ms::SyntaxObject& object) {
  if (object.is_null()) return std::nullopt;
  if (const auto* d = object.get_if<ms::SyntaxDict>(); d && d->bytes().empty()) return std::nullopt;
  return cache_key(object);
}

bool acceptable_default(const ColorSpace& space, DeviceFamily family) {
  const std::uint8_t wanted = family == DeviceFamily::Gray ? 1 : family == DeviceFamily::Rgb ? 3 : 4;
  std::uint8_t count = 0;
  if (const auto* icc = space.get_if<IccBased>())
    count = icc->profile->num_components();
  else if (space.get_if<CalGray>() || space.get_if<Separation>())
    count = 1;
  else if (space.get_if<CalRgb>())
    count = 3;
  else if (const auto* n = space.get_if<DeviceN>())
    count = n->num_components;
  else
    return false;
  return count == wanted;
}

}  // namespace

std::optional<DeviceFamily> device_family(std::string_view name) {
  if (name == "G" || name == "DeviceGray") return DeviceFamily::Gray;
  if (name == "RGB" || name == "DeviceRGB") return DeviceFamily::Rgb;
  if (name == "CMYK" || name == "DeviceCMYK") return DeviceFamily::Cmyk;
  return std::nullopt;
}

std::optional<DeviceFamily> device_family_of(const ms::SyntaxObject& object) {
  if (const auto* name = object.get_if<ms::SyntaxName>()) return device_family(name->str());
  if (const auto* array = object.get_if<ms::SyntaxArray>()) {
    ms::SyntaxArrayIter it = array->iter();
    if (auto first = it.next<ms::SyntaxName>()) return device_family(first->str());
  }
  return std::nullopt;
}

std::optional<SharedColorSpace> default_color_space(ColorSpaceContext& context, DeviceFamily family) {
  if (!context.defaults) return std::nullopt;
  std::optional<DefaultColorSpaces::Slot>& slot = context.defaults->slots[static_cast<std::size_t>(family)];
  if (slot) return slot->space;
  slot.emplace();
  static constexpr std::string_view kNames[] = {"DefaultGray", "DefaultRGB", "DefaultCMYK"};
  if (!context.resources) return std::nullopt;
  std::optional<ms::SyntaxObject> object =
      ms::maldrin_resources_color_space(*context.resources, kNames[static_cast<std::size_t>(family)]);
  if (!object) return std::nullopt;
  const std::optional<CacheKey> key = key_of(*object);
  if (key) slot->key = *key;
  std::optional<SharedColorSpace> space;
  std::optional<std::optional<SharedColorSpace>> hit;
  if (key) hit = context.cache.get<SharedColorSpace>(*key);
  if (hit) {
    space = *hit;
  } else {
    if (std::optional<ColorSpace> parsed = ColorSpace::parse(*object, context.cache, 0))
      space = std::make_shared<const ColorSpace>(std::move(*parsed));
    if (key) context.cache.insert<SharedColorSpace>(*key, space);
  }
  if (space && acceptable_default(**space, family)) slot->space = space;
  return slot->space;
}

std::optional<SharedColorSpace> lookup_color_space(std::string_view name, ColorSpaceContext& context) {
  if (std::optional<ColorSpace> s = ColorSpace::from_name(name)) {
    SharedColorSpace handle = std::make_shared<const ColorSpace>(std::move(*s));
    if (std::optional<DeviceFamily> family = device_family(name))
      if (auto d = default_color_space(context, *family)) return d;
    return handle;
  }
  if (!context.resources) return std::nullopt;
  std::optional<ms::SyntaxObject> object = ms::maldrin_resources_color_space(*context.resources, name);
  if (!object) return std::nullopt;
  if (std::optional<DeviceFamily> family = device_family_of(*object)) {
    if (auto d = default_color_space(context, *family)) return d;
  }
  const std::optional<CacheKey> key = key_of(*object);
  if (key) {
    if (auto hit = context.cache.get<SharedColorSpace>(*key)) return *hit;
  }
  std::optional<SharedColorSpace> space = ColorSpace::parse_shared(*object, context.cache);
  if (key) context.cache.insert<SharedColorSpace>(*key, space);
  return space;
}

}  // namespace sarnitex::maldrin_interpret
