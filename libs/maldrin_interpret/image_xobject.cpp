#include "maldrin_interpret/image_xobject.hpp"

#include <cmath>

#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_syntax/image.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

// An entry under its short key, else its full key.
template <class T>
std::optional<T> get_either(const ms::SyntaxDict& dict, std::string_view short_key, std::string_view long_key) {
  if (std::optional<T> v = dict.get<T>(short_key)) return v;
  return dict.get<T>(long_key);
}

std::optional<ms::SyntaxObject> get_object_either(const ms::SyntaxDict& dict, std::string_view short_key,
                                                  std::string_view long_key) {
  if (std::optional<ms::SyntaxObject> v = dict.get<ms::SyntaxObject>(short_key); v && !v->is_null()) return v;
  std::optional<ms::SyntaxObject> v = dict.get<ms::SyntaxObject>(long_key);
  if (v && v->is_null()) return std::nullopt;
  return v;
}

// A side: an unsigned 32-bit integer above 0.
std::optional<std::uint32_t> read_side(const ms::SyntaxDict& dict, std::string_view short_key,
                                       std::string_view long_key) {
  std::optional<std::uint32_t> v = get_either<std::uint32_t>(dict, short_key, long_key);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

// An Indexed array whose lookup could be read only in part, or whose high
// index had to be clamped, is suspect.
// An Indexed space without its lookup refuses the image (false); one whose
// values lie out of range marks it for the Indexed warning.
bool indexed_usable(const std::optional<SharedColorSpace>& space, bool& warn_indexed) {
  if (!space) return true;
  const auto* indexed = (*space)->get_if<Indexed>();
  if (!indexed) return true;
  if (indexed->lookup_missing) return false;
  if (indexed->out_of_range) warn_indexed = true;
  return true;
}

}  // namespace

bool& jbig2_mask_skipped() {
  static thread_local bool skipped = false;
  return skipped;
}

bool image_decode_budget_exhausted() { return ms::jbig2_work_budget() == 0; }

bool stream_has_filter(const ms::SyntaxStream& stream, std::string_view name) {
  const ms::SyntaxDict& dict = stream.dict();
  std::optional<ms::SyntaxObject> filter = dict.get<ms::SyntaxObject>("F");
  if (!filter || filter->is_null()) filter = dict.get<ms::SyntaxObject>("Filter");
  if (!filter) return false;
  if (const auto* n = filter->get_if<ms::SyntaxName>()) return n->str() == name;
  if (const auto* array = filter->get_if<ms::SyntaxArray>()) {
    ms::SyntaxArrayIter it = array->iter();
    while (std::optional<ms::SyntaxObject> element = it.next<ms::SyntaxObject>())
      if (const auto* n = element->get_if<ms::SyntaxName>(); n && n->str() == name) return true;
  }
  return false;
}

bool indexed_hival_invalid(const ms::SyntaxObject& object) {
  const auto* array = object.get_if<ms::SyntaxArray>();
  if (!array) return false;
  ms::SyntaxArrayIter it = array->iter();
  std::optional<ms::SyntaxName> family = it.next<ms::SyntaxName>();
  if (!family || (family->str() != "I" && family->str() != "Indexed")) return false;
  if (!it.next<ms::SyntaxObject>()) return true;  // the base
  std::optional<ms::SyntaxNumber> hival = it.next<ms::SyntaxNumber>();
  if (!hival) return true;
  if (hival->is_integer()) return hival->as_integer() < 0;
  const double t = std::trunc(hival->as_real());
  return !std::isfinite(t) || t < 0;
}

IntervalList read_decode_pairs(const ms::SyntaxArray& array) {
  IntervalList out;
  ms::SyntaxArrayIter it = array.iter();
  while (std::optional<ms::F32Pair> pair = it.next_pair()) out.push_back(Interval{pair->first, pair->second});
  return out;
}

std::optional<ImageXObject> ImageXObject::create(const ms::SyntaxStream& stream, SharedWarningSink sink,
                                                 InterpreterCache cache, std::optional<ImageCacheRef> image_cache,
                                                 std::optional<TransferFunction> transfer,
                                                 ColorSpaceContext* colors) {
  const ms::SyntaxDict& dict = stream.dict();
  ImageXObject image;
  image.image_mask = get_either<bool>(dict, "IM", "ImageMask").value_or(false);
  bool warn_indexed = false;
  if (image.image_mask) {
    image.color_space = ColorSpace::device_gray();
  } else if (std::optional<ms::SyntaxObject> object = get_object_either(dict, "CS", "ColorSpace")) {
    std::optional<DeviceFamily> family = device_family_of(*object);
    if (family && colors) {
      if (std::optional<SharedColorSpace> d = default_color_space(*colors, *family)) {
        image.color_space = *d;
        image.color_space_key = colors->defaults->slots[static_cast<std::size_t>(*family)]->key;
      }
    }
    if (!image.color_space) {
      warn_indexed = indexed_hival_invalid(*object);
      if (std::optional<SharedColorSpace> parsed = ColorSpace::parse_shared(*object, cache)) image.color_space = *parsed;
    }
  }
  if (!indexed_usable(image.color_space, warn_indexed)) {
    send_warning(sink, kImageWarningBadIndexed);
    return std::nullopt;
  }
  image.interpolate = get_either<bool>(dict, "I", "Interpolate").value_or(false);
  std::optional<std::uint32_t> w = read_side(dict, "W", "Width");
  std::optional<std::uint32_t> h = read_side(dict, "H", "Height");
  if (!w || !h) return std::nullopt;
  if (warn_indexed) send_warning(sink, kImageWarningBadIndexed);
  image.warning_sink = std::move(sink);
  image.cache = std::move(cache);
  image.image_cache = std::move(image_cache);
  image.transfer = std::move(transfer);
  image.stream = stream;
  image.width = *w;
  image.height = *h;
  image.decode_as_mask = image.image_mask;
  image.mask_of_image = false;
  return image;
}

std::optional<ImageXObject> inline_image_xobject(const ms::SyntaxDict& dict, support::ByteView data,
                                                 SharedWarningSink sink, InterpreterCache cache,
                                                 std::optional<ImageCacheRef> image_cache,
                                                 std::optional<TransferFunction> transfer, ColorSpaceContext& colors) {
  ImageXObject image;
  image.inline_image = true;
  bool warn_indexed = false;
  std::optional<ms::SyntaxObject> cs = get_object_either(dict, "CS", "ColorSpace");
  // A named resource space: an Indexed array with an unusable high index
  // is reported at once.
  const ms::SyntaxName* cs_name = cs ? cs->get_if<ms::SyntaxName>() : nullptr;
  std::optional<ms::SyntaxObject> named;
  if (cs_name && !device_family(cs_name->str()) && colors.resources) {
    named = ms::maldrin_resources_color_space(*colors.resources, cs_name->str());
    if (named && indexed_hival_invalid(*named)) send_warning(sink, kImageWarningBadIndexed);
    if (named && !named->is_null()) image.named_space_key = cache_key(*named);
  }
  image.image_mask = get_either<bool>(dict, "IM", "ImageMask").value_or(false);
  if (image.image_mask) {
    image.color_space = ColorSpace::device_gray();
  } else if (cs) {
    if (cs_name) {
      if (std::optional<DeviceFamily> family = device_family(cs_name->str())) {
        if (std::optional<SharedColorSpace> d = default_color_space(colors, *family)) {
          image.color_space = *d;
          image.color_space_key = colors.defaults->slots[static_cast<std::size_t>(*family)]->key;
        } else if (std::optional<ColorSpace> s = ColorSpace::from_name(cs_name->str())) {
          image.color_space = std::make_shared<const ColorSpace>(std::move(*s));
        }
      } else if (std::optional<SharedColorSpace> s = lookup_color_space(cs_name->str(), colors)) {
        image.color_space = *s;
      }
    } else {
      warn_indexed = indexed_hival_invalid(*cs);
      if (std::optional<SharedColorSpace> s = ColorSpace::parse_shared(*cs, cache)) image.color_space = *s;
    }
    if (!indexed_usable(image.color_space, warn_indexed)) {
      send_warning(sink, kImageWarningBadIndexed);
      return std::nullopt;
    }
  }
  image.interpolate = get_either<bool>(dict, "I", "Interpolate").value_or(false);
  std::optional<std::uint32_t> w = read_side(dict, "W", "Width");
  std::optional<std::uint32_t> h = read_side(dict, "H", "Height");
  if (!w || !h) return std::nullopt;
  if (warn_indexed) send_warning(sink, kImageWarningBadIndexed);
  image.warning_sink = std::move(sink);
  image.cache = std::move(cache);
  image.image_cache = std::move(image_cache);
  image.transfer = std::move(transfer);
  image.stream = ms::SyntaxStream(dict, data);
  image.width = *w;
  image.height = *h;
  image.decode_as_mask = image.image_mask;
  return image;
}

std::optional<RawImageData> decode_image_samples(const ImageXObject& image, const SizeHint& hint) {
  bool& mask_skipped = jbig2_mask_skipped();
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || pixels > kMaxImagePixels) {
    if (image.mask_of_image) {
      mask_skipped = stream_has_filter(image.stream, "JBIG2Decode");
      send_warning(image.warning_sink, mask_skipped ? kImageWarningJbig2Refused : kImageWarningUndecodable);
    } else {
      mask_skipped = false;
      send_warning(image.warning_sink, kImageWarningUndecodable);
    }
    return std::nullopt;
  }
  const ms::SyntaxDict& dict = image.dict();
  std::optional<std::uint8_t> bpc = get_either<std::uint8_t>(dict, "BPC", "BitsPerComponent");
  ms::ImageDecodeParams params;
  params.target_size = hint;
  params.width = image.width;
  params.height = image.height;
  params.bits_per_component = bpc;
  if (image.color_space) {
    const ColorSpace& space = (*image.color_space)->without_pattern();
    params.components = space.num_components();
    params.one_bit_output = space.get_if<Indexed>() != nullptr;
  }
  ms::jbig2_refusal_class() = 0;
  auto decoded = ms::maldrin_decode_stream(image.stream, ms::maldrin_stream_raw_data(image.stream), params,
                                           ms::kNoDecodeLimit);
  if (!decoded) {
    const bool jbig2 = stream_has_filter(image.stream, "JBIG2Decode");
    const std::uint8_t indicator = ms::jbig2_refusal_class();
    std::uint8_t kind = kImageWarningUndecodable;
    if (image.mask_of_image) {
      if (indicator == 0 && !image_decode_budget_exhausted()) {
        mask_skipped = false;
      } else if (jbig2) {
        mask_skipped = indicator == 1;
        kind = kImageWarningJbig2Refused;
      } else {
        mask_skipped = false;
      }
    } else {
      mask_skipped = false;
      if (image_decode_budget_exhausted() && jbig2) kind = kImageWarningJbig2Refused;
    }
    send_warning(image.warning_sink, kind);
    return std::nullopt;
  }
  RawImageData raw;
  raw.width = image.width;
  raw.height = image.height;
  const std::optional<ms::DecodedImageInfo>& info = decoded->image;
  if (info && info->width > 0 && info->height > 0)
    raw.scale = {static_cast<float>(image.width) / static_cast<float>(info->width),
                 static_cast<float>(image.height) / static_cast<float>(info->height)};
  if (image.color_space) {
    raw.color_space = *image.color_space;
  } else if (info && info->color && info->color->kind != ms::DecodedColor::Components) {
    switch (info->color->kind) {
      case ms::DecodedColor::Rgb: raw.color_space = ColorSpace::device_rgb(); break;
      case ms::DecodedColor::Cmyk: raw.color_space = ColorSpace::device_cmyk(); break;
      default: raw.color_space = ColorSpace::device_gray(); break;
    }
  } else {
    raw.color_space = ColorSpace::device_gray();
  }
  if (info)
    raw.bits_per_component = info->bits_per_component;
  else if (bpc)
    raw.bits_per_component = *bpc;
  else
    raw.bits_per_component = image.image_mask ? 1 : 8;
  std::optional<ms::SyntaxArray> decode = dict.get<ms::SyntaxArray>("D");
  if (!decode) decode = dict.get<ms::SyntaxArray>("Decode");
  raw.decode = decode ? read_decode_pairs(*decode)
                      : default_decode_array(*raw.color_space, static_cast<float>(raw.bits_per_component));
  if (info && info->alpha) raw.alpha = std::move(*decoded->image->alpha);
  raw.data = std::move(decoded->bytes);
  return raw;
}

}  // namespace sarnitex::maldrin_interpret
