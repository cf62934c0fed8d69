#include "maldrin_interpret/color_space.hpp"

#include <cmath>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

template <std::size_t N>
std::optional<std::array<float, N>> fixed_numbers(const ms::SyntaxDict& dict, std::string_view key) {
  auto values = dict.get<ms::FixedArray<float, N>>(key);
  if (!values) return std::nullopt;
  return values->values;
}

std::optional<SharedColorSpace> nested_at(ms::SyntaxArrayIter& it, const InterpreterCache& cache,
                                          std::uint32_t depth) {
  std::optional<ms::SyntaxObject> object = it.next<ms::SyntaxObject>();
  if (!object) return std::nullopt;
  return ColorSpace::parse_nested(*object, cache, depth);
}

bool is_name(const ms::SyntaxName& name, std::string_view text) {
  return support::is_valid_utf8(name.str()) && name.str() == text;
}

std::optional<ColorSpace> parse_icc_based(ms::SyntaxArrayIter& it, const InterpreterCache& cache,
                                          std::uint32_t depth) {
  auto element = it.next_or_ref();
  if (!element) return std::nullopt;
  std::optional<ms::SyntaxStream> stream;
  std::optional<ms::SyntaxObjRef> id;
  if (const auto* ref = std::get_if<ms::SyntaxObjRef>(&*element)) {
    stream = ms::resolve_chain<ms::SyntaxStream>(it.context(), *ref);
    id = *ref;
  } else if (const auto* s = std::get<ms::SyntaxObject>(*element).get_if<ms::SyntaxStream>()) {
    stream = *s;
  }
  if (!stream) return std::nullopt;
  std::optional<std::uint64_t> n = stream->dict().get<std::uint64_t>("N");
  if (!n) return std::nullopt;
  IccLoad load = id ? load_icc_color_space_by_ref(*id, *stream, cache, *n) : load_icc_color_space(*stream, cache, *n);
  if (const auto* loaded = std::get_if<IccLoad::Loaded>(&load.value)) return *loaded->space;
  if (std::holds_alternative<IccLoad::Failed>(load.value)) return std::nullopt;
  // Unusable: the Alternate space, else the device space of the count.
  if (depth + 1 < kMaxColorSpaceDepth) {
    if (auto alternate = stream->dict().get<ms::SyntaxObject>("Alternate"))
      if (auto space = ColorSpace::parse(*alternate, cache, depth + 1)) return space;
  }
  switch (stream->dict().get<std::uint8_t>("N").value_or(0)) {
    case 1: return ColorSpace{DeviceGray{}};
    case 3: return ColorSpace{DeviceRgb{}};
    case 4: return ColorSpace{DeviceCmyk{}};
    default: return std::nullopt;
  }
}

}  // namespace

const ColorSpace& ColorSpace::without_pattern() const {
  const ColorSpace* s = this;
  while (const auto* p = s->get_if<PatternSpace>()) s = p->underlying.get();
  return *s;
}

std::optional<ColorSpace> ColorSpace::from_name(std::string_view name) {
  if (name == "G" || name == "DeviceGray") return ColorSpace{DeviceGray{}};
  if (name == "RGB" || name == "DeviceRGB") return ColorSpace{DeviceRgb{}};
  if (name == "CMYK" || name == "DeviceCMYK" || name == "CalCMYK") return ColorSpace{DeviceCmyk{}};
  if (name == "Pattern") return ColorSpace{PatternSpace{device_rgb()}};
  return std::nullopt;
}

SharedColorSpace ColorSpace::device_gray() { return std::make_shared<const ColorSpace>(ColorSpace{DeviceGray{}}); }
SharedColorSpace ColorSpace::device_rgb() { return std::make_shared<const ColorSpace>(ColorSpace{DeviceRgb{}}); }
SharedColorSpace ColorSpace::device_cmyk() { return std::make_shared<const ColorSpace>(ColorSpace{DeviceCmyk{}}); }

std::optional<ColorSpace> ColorSpace::parse(const ms::SyntaxObject& object, const InterpreterCache& cache,
                                            std::uint32_t depth) {
  if (const auto* name = object.get_if<ms::SyntaxName>()) return from_name(name->str());
  const auto* array = object.get_if<ms::SyntaxArray>();
  if (!array) return std::nullopt;
  ms::SyntaxArrayIter it = array->iter();
  std::optional<ms::SyntaxName> family = it.next<ms::SyntaxName>();
  if (!family) return std::nullopt;
  const std::string_view f = family->str();
  if (f == "G" || f == "DeviceGray") return ColorSpace{DeviceGray{}};
  if (f == "RGB" || f == "DeviceRGB") return ColorSpace{DeviceRgb{}};
  if (f == "CMYK" || f == "DeviceCMYK" || f == "CalCMYK") return ColorSpace{DeviceCmyk{}};
  if (f == "CalGray" || f == "CalRGB" || f == "Lab") {
    std::optional<ms::SyntaxDict> dict = it.next<ms::SyntaxDict>();
    if (!dict) return std::nullopt;
    if (f == "CalGray") return ColorSpace{read_cal_gray(*dict)};
    if (f == "CalRGB") return ColorSpace{read_cal_rgb(*dict)};
    return ColorSpace{read_lab(*dict)};
  }
  if (f == "ICCBased") return parse_icc_based(it, cache, depth);
  if (f == "I" || f == "Indexed") {
    if (auto s = parse_indexed(*array, cache, depth, false)) return ColorSpace{std::move(*s)};
    return std::nullopt;
  }
  if (f == "Separation") {
    if (auto s = parse_separation(*array, cache, depth)) return ColorSpace{std::move(*s)};
    return std::nullopt;
  }
  if (f == "DeviceN") {
    if (auto s = parse_device_n(*array, cache, depth)) return ColorSpace{std::move(*s)};
    return std::nullopt;
  }
  if (f == "Pattern") {
    SharedColorSpace underlying;
    if (std::optional<ms::SyntaxObject> under = it.next<ms::SyntaxObject>())
      if (auto u = parse_nested(*under, cache, depth + 1)) underlying = *u;
    if (!underlying) underlying = device_rgb();
    return ColorSpace{PatternSpace{std::move(underlying)}};
  }
  return std::nullopt;
}

std::optional<SharedColorSpace> ColorSpace::parse_nested(const ms::SyntaxObject& object, const InterpreterCache& cache,
                                                         std::uint32_t depth) {
  if (depth >= kMaxColorSpaceDepth) return std::nullopt;
  std::optional<ColorSpace> s = parse(object, cache, depth);
  if (!s) return std::nullopt;
  return std::make_shared<const ColorSpace>(std::move(*s));
}

std::optional<SharedColorSpace> ColorSpace::parse_shared(const ms::SyntaxObject& object,
                                                         const InterpreterCache& cache) {
  if (const auto* array = object.get_if<ms::SyntaxArray>()) {
    ms::SyntaxArrayIter it = array->iter();
    if (std::optional<ms::SyntaxName> family = it.next<ms::SyntaxName>();
        family && (family->str() == "I" || family->str() == "Indexed")) {
      auto s = parse_indexed(*array, cache, 0, true);
      if (!s) return std::nullopt;
      return std::make_shared<const ColorSpace>(ColorSpace{std::move(*s)});
    }
  }
  std::optional<ColorSpace> s = parse(object, cache, 0);
  if (!s) return std::nullopt;
  return std::make_shared<const ColorSpace>(std::move(*s));
}

std::uint8_t ColorSpace::num_components() const {
  return std::visit(
      [](const auto& s) -> std::uint8_t {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, DeviceCmyk>) return 4;
        else if constexpr (std::is_same_v<T, DeviceRgb> || std::is_same_v<T, CalRgb> || std::is_same_v<T, Lab>) return 3;
        else if constexpr (std::is_same_v<T, PatternSpace>) return s.underlying->num_components();
        else if constexpr (std::is_same_v<T, IccBased>) return s.profile->num_components();
        else if constexpr (std::is_same_v<T, DeviceN>) return s.num_components;
        else return 1;
      },
      value);
}

ColorComponents ColorSpace::initial_color() const {
  ColorComponents c;
  auto fill = [&c](std::initializer_list<float> v) {
    for (float x : v) c.push_back(x);
  };
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, DeviceCmyk>) fill({0, 0, 0, 1});
        else if constexpr (std::is_same_v<T, DeviceRgb> || std::is_same_v<T, CalRgb> || std::is_same_v<T, Lab>) fill({0, 0, 0});
        else if constexpr (std::is_same_v<T, PatternSpace>) c = s.underlying->initial_color();
        else if constexpr (std::is_same_v<T, IccBased>) {
          const auto n = s.profile->num_components();
          if (n == 1) fill({0});
          else if (n == 3) fill({0, 0, 0});
          else fill({0, 0, 0, 1});
        } else if constexpr (std::is_same_v<T, Separation>) fill({1});
        else if constexpr (std::is_same_v<T, DeviceN>) {
          for (int i = 0; i < s.num_components; ++i) c.push_back(1);
        } else fill({0});
      },
      value);
  return c;
}

CalGray read_cal_gray(const ms::SyntaxDict& dict) {
  CalGray s;
  if (auto v = fixed_numbers<3>(dict, "WhitePoint")) s.white_point = *v;
  if (auto v = fixed_numbers<3>(dict, "BlackPoint")) s.black_point = *v;
  if (auto g = dict.get<float>("Gamma")) s.gamma = *g;
  return s;
}

CalRgb read_cal_rgb(const ms::SyntaxDict& dict) {
  CalRgb s;
  if (auto v = fixed_numbers<3>(dict, "WhitePoint")) s.white_point = *v;
  if (auto v = fixed_numbers<3>(dict, "BlackPoint")) s.black_point = *v;
  if (auto v = fixed_numbers<9>(dict, "Matrix")) s.matrix = *v;
  if (auto v = fixed_numbers<3>(dict, "Gamma")) s.gamma = *v;
  return s;
}

Lab read_lab(const ms::SyntaxDict& dict) {
  Lab s;
  if (auto v = fixed_numbers<3>(dict, "WhitePoint")) s.white_point = *v;
  if (auto v = fixed_numbers<4>(dict, "Range")) s.range = *v;
  return s;
}

std::optional<Indexed> parse_indexed(const ms::SyntaxArray& array, const InterpreterCache& cache, std::uint32_t depth,
                                     bool accept_missing_lookup) {
  ms::SyntaxArrayIter it = array.iter();
  it.next<ms::SyntaxName>();
  Indexed s;
  std::optional<SharedColorSpace> base = nested_at(it, cache, depth + 1);
  if (!base) return std::nullopt;
  s.base = *base;
  std::optional<double> read = it.next<double>();
  if (!read) return std::nullopt;
  const double truncated = std::trunc(*read);
  if (!std::isfinite(truncated) || truncated < 0) return std::nullopt;
  const double limited = std::min(truncated, 255.0);
  s.hival = static_cast<std::uint8_t>(limited);
  const std::size_t c = s.base->without_pattern().num_components();
  const std::size_t n = std::size_t{s.hival} + 1;

  std::optional<support::Bytes> lookup;
  if (std::optional<ms::SyntaxObject> object = it.next<ms::SyntaxObject>()) {
    if (const auto* stream = object->get_if<ms::SyntaxStream>()) {
      // The table needs at most (hival + 1) × components bytes.
      auto decoded = ms::maldrin_stream_decoded_data_with(*stream, std::max<std::uint64_t>(n * c, 1));
      if (decoded && !(decoded->empty() && !stream->data().empty())) lookup = std::move(*decoded);
    } else if (const auto* string = object->get_if<ms::SyntaxString>()) {
      lookup = support::Bytes(string->bytes().begin(), string->bytes().end());
    }
  }
  if (!lookup) {
    if (!accept_missing_lookup) return std::nullopt;
    s.lookup_missing = true;
    lookup.emplace();
  }
  s.complete_entries = c == 0 ? 0 : static_cast<std::uint32_t>(std::min(n, lookup->size() / c));
  s.table.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    ColorComponents& entry = s.table[i];
    for (std::size_t k = 0; k < c; ++k)
      entry.push_back(i < s.complete_entries ? (*lookup)[i * c + k] / 255.0f : 0.0f);
  }
  s.out_of_range = limited != *read || s.hival >= s.complete_entries;
  return s;
}

std::optional<Separation> parse_separation(const ms::SyntaxArray& array, const InterpreterCache& cache,
                                           std::uint32_t depth) {
  ms::SyntaxArrayIter it = array.iter();
  it.next<ms::SyntaxName>();
  std::optional<ms::SyntaxName> colorant = it.next<ms::SyntaxName>();
  if (!colorant) return std::nullopt;
  Separation s;
  std::optional<SharedColorSpace> alternate = nested_at(it, cache, depth + 1);
  if (!alternate) return std::nullopt;
  s.alternate = *alternate;
  if (std::optional<ms::SyntaxObject> f = it.next<ms::SyntaxObject>()) s.tint_transform = Function::create(*f);
  s.is_none = is_name(*colorant, "None");
  s.is_all = is_name(*colorant, "All");
  return s;
}

std::optional<DeviceN> parse_device_n(const ms::SyntaxArray& array, const InterpreterCache& cache,
                                      std::uint32_t depth) {
  ms::SyntaxArrayIter it = array.iter();
  it.next<ms::SyntaxName>();
  std::optional<ms::SyntaxArray> names = it.next<ms::SyntaxArray>();
  if (!names) return std::nullopt;
  std::size_t count = 0;
  bool all_none = true;
  ms::SyntaxArrayIter ni = names->iter();
  while (std::optional<ms::SyntaxName> name = ni.next<ms::SyntaxName>()) {
    ++count;
    if (!is_name(*name, "None")) all_none = false;
    if (count > 255) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  DeviceN s;
  s.num_components = static_cast<std::uint8_t>(count);
  s.all_none = all_none;
  std::optional<SharedColorSpace> alternate = nested_at(it, cache, depth + 1);
  if (!alternate) return std::nullopt;
  s.alternate = *alternate;
  if (std::optional<ms::SyntaxObject> f = it.next<ms::SyntaxObject>()) s.tint_transform = Function::create(*f);
  return s;
}

std::string_view color_space_family(const ColorSpace& space) {
  static constexpr std::string_view kNames[] = {"DeviceCMYK", "DeviceGray", "DeviceRGB", "Pattern",
                                                "Indexed",    "ICCBased",   "CalGray",   "CalRGB",
                                                "Lab",        "Separation", "DeviceN"};
  return kNames[space.value.index()];
}

}  // namespace sarnitex::maldrin_interpret
