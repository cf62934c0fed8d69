#include "maldrin_interpret/image_mask.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/image_cache.hpp"
#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

template <class T>
std::optional<T> get_either(const ms::SyntaxDict& dict, std::string_view short_key, std::string_view long_key) {
  if (std::optional<T> v = dict.get<T>(short_key)) return v;
  return dict.get<T>(long_key);
}

inline std::uint8_t alpha_byte(float x) {
  const float v = x * 255.0f + 0.5f;
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// A sink that notes warning 2 before passing every warning on.
SharedWarningSink jbig2_mask_watch(SharedWarningSink inner, std::shared_ptr<std::atomic<bool>> flag) {
  return std::make_shared<const WarningSink>([inner = std::move(inner), flag = std::move(flag)](InterpreterWarning w) {
    if (static_cast<std::uint8_t>(w) == kImageWarningJbig2Refused) flag->store(true, std::memory_order_relaxed);
    send_warning(inner, static_cast<std::uint8_t>(w));
  });
}

std::optional<MaskImage> to_optional(const SharedMaskImage& m) {
  if (!m) return std::nullopt;
  return *m;
}

// The mask image under the size policy: whole, or reduced to a power of
// two no smaller than the hint (through the cache's kept intermediate).
std::optional<MaskImage> decode_mask_for(const ImageXObject& image, const ImageXObject& mask, std::uint32_t W,
                                         std::uint32_t H, const SizeHint& hint) {
  const std::uint32_t mw = mask.width;
  const std::uint32_t mh = mask.height;
  if (!hint || hint->first == 0 || hint->second == 0 || (W >= mw && H >= mh) ||
      (std::uint64_t{2} * hint->first >= mw && std::uint64_t{2} * hint->second >= mh))
    return decode_mask(mask, hint);
  const std::pair<std::uint32_t, std::uint32_t> t{std::min(mw, p2(hint->first)), std::min(mh, p2(hint->second))};
  auto decode_to_t = [&](const ImageXObject& m) -> std::optional<MaskImage> {
    std::optional<MaskImage> whole = decode_mask(m, hint);
    if (!whole) return std::nullopt;
    return downscale_mask(*whole, t.first, t.second);
  };
  if (!image.image_cache || !image.image_cache->cache) return decode_to_t(mask);
  const std::pair<std::uint32_t, std::uint32_t> c{std::min(mw, kMaskIntermediateSide),
                                                  std::min(mh, kMaskIntermediateSide)};
  if (t.first <= kMaskIntermediateSide && t.second <= kMaskIntermediateSide && t != c) {
    return to_optional(mask_cached_at(mask, t, hint, [&](const ImageXObject& m) {
      return to_optional(decode_mask_scaled_cached(m, c, t, hint, m.warning_sink));
    }));
  }
  return to_optional(mask_cached_at(mask, t, hint, decode_to_t));
}

// Colour-key ranges: pixels whose first components all lie in their range
// are transparent.
std::optional<MaskImage> color_key_mask(const ImageXObject& image, const ms::SyntaxArray& ranges,
                                        std::uint32_t W, std::uint32_t H, const RawImageData& raw) {
  ms::SmallVec<std::uint16_t, 8> values;
  ms::SyntaxArrayIter it = ranges.iter();
  while (std::optional<std::uint16_t> v = it.next<std::uint16_t>()) values.push_back(*v);
  const std::size_t pairs = values.size() / 2;
  // Without one complete range nothing is keyed out.
  if (pairs == 0) return std::nullopt;
  const ColorSpace& space = *raw.color_space;
  const std::uint32_t n = space.num_components();
  std::optional<SampleReader> reader = SampleReader::create(raw.data.view(), W, H, n, raw.bits_per_component);
  if (!reader || n == 0) return std::nullopt;
  const std::size_t k = std::min<std::size_t>(pairs, n);
  const std::uint64_t groups = std::min<std::uint64_t>(reader->count() / n, std::uint64_t{W} * H);
  support::Bytes bytes(groups);
  std::vector<std::uint16_t> group(n);
  for (std::uint64_t g = 0; g < groups; ++g) {
    reader->read(g * n, group);
    bool inside = true;
    for (std::size_t c = 0; c < k && inside; ++c)
      inside = group[c] >= values[2 * c] && group[c] <= values[2 * c + 1];
    bytes[g] = inside ? 0 : 255;
  }
  std::uint32_t h = H;
  if (!fit_rows(bytes, W, h, 1)) return std::nullopt;
  MaskImage mask;
  mask.data = std::move(bytes);
  mask.scale = raw.scale;
  mask.width = W;
  mask.height = h;
  mask.interpolate = image.interpolate;
  return mask;
}

}  // namespace

std::uint32_t p2(std::uint32_t x) {
  if (x < 2) return 1;
  const std::uint64_t p = std::bit_ceil(std::uint64_t{x});
  return p > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(p);
}

std::optional<MaskImage> decode_mask(const ImageXObject& mask, const SizeHint& hint) {
  std::optional<RawImageData> raw = decode_image_samples(mask, hint);
  if (!raw) return std::nullopt;
  const std::uint8_t bpc = raw->bits_per_component;
  const ColorSpace gray{DeviceGray{}};
  const bool is_default = decode_pairs_equal(raw->decode, default_decode_array(gray, bpc));
  const bool is_inverted = decode_pairs_equal(raw->decode, inverted_decode_array(gray, bpc));
  const bool stencil = mask.image_mask;
  support::Bytes bytes;
  std::uint32_t height = raw->height;
  if (bpc == 8 && (is_default || is_inverted)) {
    const bool invert = (stencil && is_default) || (!stencil && is_inverted);
    const std::uint64_t keep = std::min<std::uint64_t>(raw->data.size(), std::uint64_t{raw->width} * raw->height);
    bytes = std::move(raw->data).take();
    bytes.resize(keep);
    if (invert)
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(255 - b);
  } else {
    std::optional<SampleReader> reader = SampleReader::create(raw->data.view(), raw->width, raw->height, 1, bpc);
    if (!reader) return std::nullopt;
    // One value per sample when there is a pair; the byte of every sample
    // value made once.
    if (!raw->decode.empty()) {
      const Interval pair = raw->decode[0];
      const float m = std::exp2f(static_cast<float>(bpc)) - 1.0f;
      const std::size_t levels = std::size_t{1} << bpc;
      std::vector<std::uint8_t> table(levels);
      for (std::size_t s = 0; s < levels; ++s) {
        const float v = pair.min + static_cast<float>(s) * (pair.max - pair.min) / m;
        table[s] = alpha_byte(stencil ? 1.0f - v : v);
      }
      const std::uint64_t count = std::min<std::uint64_t>(reader->count(), std::uint64_t{raw->width} * raw->height);
      bytes.resize(count);
      std::vector<std::uint16_t> batch(std::min<std::uint64_t>(count, 65536));
      for (std::uint64_t first = 0; first < count; first += batch.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(batch.size(), count - first);
        reader->read(first, std::span<std::uint16_t>(batch).first(n));
        for (std::uint64_t i = 0; i < n; ++i) bytes[first + i] = table[batch[i]];
      }
    }
  }
  if (!fit_rows(bytes, raw->width, height, 1)) return std::nullopt;
  MaskImage out;
  out.data = std::move(bytes);
  out.scale = raw->scale;
  out.width = raw->width;
  out.height = height;
  out.interpolate = mask.interpolate;
  return out;
}

std::optional<MaskImage> downscale_mask(const MaskImage& mask, std::uint32_t tw, std::uint32_t th) {
  const std::uint32_t a = std::max<std::uint32_t>(1, std::min(tw, mask.width));
  const std::uint32_t b = std::max<std::uint32_t>(1, std::min(th, mask.height));
  if (a == mask.width && b == mask.height) return mask;
  if (mask.width == 0 || mask.height == 0 || mask.data.size() != std::uint64_t{mask.width} * mask.height)
    return std::nullopt;
  std::vector<std::uint32_t> column(mask.width);
  for (std::uint64_t x = 0; x < mask.width; ++x)
    column[x] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(a - 1, std::uint64_t{a} * (2 * x + 1) / (2 * std::uint64_t{mask.width})));
  std::vector<std::uint64_t> sum(std::uint64_t{a} * b, 0);
  std::vector<std::uint64_t> count(std::uint64_t{a} * b, 0);
  for (std::uint64_t y = 0; y < mask.height; ++y) {
    const std::uint64_t row =
        std::min<std::uint64_t>(b - 1, std::uint64_t{b} * (2 * y + 1) / (2 * std::uint64_t{mask.height}));
    const std::uint8_t* src = mask.data.data() + y * mask.width;
    std::uint64_t* s = sum.data() + row * a;
    std::uint64_t* c = count.data() + row * a;
    for (std::uint32_t x = 0; x < mask.width; ++x) {
      s[column[x]] += src[x];
      ++c[column[x]];
    }
  }
  MaskImage out;
  out.data.resize(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i) out.data[i] = count[i] ? static_cast<std::uint8_t>(sum[i] / count[i]) : 0;
  out.width = a;
  out.height = b;
  out.scale = mask.scale;
  out.interpolate = mask.interpolate;
  return out;
}

std::optional<ImageXObject> mask_image_from_stream(const ImageXObject& image, const ms::SyntaxStream& stream) {
  const ms::SyntaxDict& dict = stream.dict();
  std::optional<std::uint32_t> w = get_either<std::uint32_t>(dict, "W", "Width");
  std::optional<std::uint32_t> h = get_either<std::uint32_t>(dict, "H", "Height");
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  ImageXObject mask;
  mask.decode_as_mask = true;
  mask.image_mask = get_either<bool>(dict, "IM", "ImageMask").value_or(false);
  mask.mask_of_image = true;
  mask.color_space = ColorSpace::device_gray();
  mask.interpolate = get_either<bool>(dict, "I", "Interpolate").value_or(false);
  mask.width = *w;
  mask.height = *h;
  mask.image_cache = image.image_cache;
  mask.cache = image.cache;
  mask.warning_sink = image.warning_sink;
  mask.stream = stream;
  return mask;
}

AttachedMask attach_image_mask(const ImageXObject& image, ImagePixels& pixels, std::uint32_t W, std::uint32_t H,
                               const RawImageData& raw, const SizeHint& hint) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  ImageXObject watched = image.with_warning_sink(jbig2_mask_watch(image.warning_sink, flag));
  const ms::SyntaxDict& dict = image.dict();
  std::optional<ms::SyntaxStream> smask = dict.get<ms::SyntaxStream>("SMask");
  std::optional<MaskImage> mask;
  bool done = false;

  // A soft mask whose colour was premultiplied into the image.
  if (smask) {
    std::optional<FunctionValues> matte;
    if (std::optional<ms::SyntaxArray> a = smask->dict().get<ms::SyntaxArray>("Matte")) {
      FunctionValues v;
      ms::SyntaxArrayIter it = a->iter();
      while (std::optional<float> x = it.next<float>()) v.push_back(*x);
      matte = std::move(v);
    }
    if (matte && matte->size() == raw.color_space->num_components()) {
      std::uint8_t m[3] = {0, 0, 0};
      convert_to_rgb8(*raw.color_space, matte->span(), m, false);
      std::optional<ImageXObject> mask_image = mask_image_from_stream(watched, *smask);
      std::optional<MaskImage> decoded = mask_image ? decode_mask(*mask_image, hint) : std::nullopt;
      if (decoded && decoded->width == W && decoded->height == H) {
        const std::size_t channels = pixels.kind == ImagePixels::Rgb ? 3 : 1;
        const std::size_t count = std::min(decoded->data.size(), pixels.bytes.size() / channels);
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t a = decoded->data[i];
          if (a == 0) continue;
          const float scale = 255.0f / static_cast<float>(a);
          for (std::size_t c = 0; c < channels; ++c) {
            std::uint8_t& px = pixels.bytes[i * channels + c];
            const float mv = static_cast<float>(m[c]);
            const float v = (static_cast<float>(px) - mv) * scale + mv;
            px = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
          }
        }
        mask = std::move(decoded);
        done = true;
      }
    }
  }

  if (!done && dict.get<std::uint8_t>("SMaskInData").value_or(0) == 1) {
    // The codec's alpha channel, or no mask at all.
    done = true;
    if (raw.alpha) {
      support::Bytes alpha = *raw.alpha;
      std::uint32_t h = H;
      if (fit_rows(alpha, W, h, 1)) {
        MaskImage m;
        m.data = std::move(alpha);
        m.scale = raw.scale;
        m.width = W;
        m.height = h;
        m.interpolate = image.interpolate;
        mask = std::move(m);
      }
    }
  }

  std::optional<ms::SyntaxStream> mask_stream = smask;
  if (!mask_stream) mask_stream = dict.get<ms::SyntaxStream>("Mask");
  if (!done && mask_stream) {
    done = true;
    if (std::optional<ImageXObject> mask_image = mask_image_from_stream(watched, *mask_stream))
      mask = decode_mask_for(watched, *mask_image, W, H, hint);
  }
  if (!done) {
    if (std::optional<ms::SyntaxArray> ranges = dict.get<ms::SyntaxArray>("Mask"))
      mask = color_key_mask(image, *ranges, W, H, raw);
  }

  if (!mask && flag->load(std::memory_order_relaxed) && mask_stream &&
      stream_has_filter(*mask_stream, "JBIG2Decode"))
    return CancelImage{};
  return mask;
}

}  // namespace sarnitex::maldrin_interpret
