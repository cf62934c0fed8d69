#include "maldrin_interpret/image_samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/image_mask.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

// Pixels converted per batch on the sample routes.
constexpr std::uint64_t kBatchPixels = 16384;

IntervalList unit_pairs(std::size_t n) {
  IntervalList out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(Interval{0, 1});
  return out;
}

// min + s × (max − min) / m, the Decode mapping of one sample.
inline float map_sample(std::uint16_t s, Interval pair, float m) {
  return pair.min + static_cast<float>(s) * (pair.max - pair.min) / m;
}

bool is_byte_space(const ColorSpace& space) {
  return space.get_if<DeviceGray>() || space.get_if<DeviceRgb>() || space.get_if<DeviceCmyk>() ||
         space.get_if<IccBased>();
}

// Every byte b becomes 255 − b, eight at a time.
void invert_bytes(support::Bytes& bytes) {
  std::size_t i = 0;
  const std::size_t words = bytes.size() / 8;
  for (std::size_t w = 0; w < words; ++w, i += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + i, 8);
    v = ~v;
    std::memcpy(bytes.data() + i, &v, 8);
  }
  for (; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(255 - bytes[i]);
}

std::optional<DecodedImage> finish(const ImageXObject& image, const RawImageData& raw, ImagePixels pixels,
                                   std::uint32_t width, std::uint32_t height, const SizeHint& hint) {
  if (image.transfer && pixels.kind == ImagePixels::Rgb && !pixels.bytes.empty())
    TransferTables::from(*image.transfer).apply(pixels.bytes);
  AttachedMask mask = attach_image_mask(image, pixels, width, height, raw, hint);
  if (std::holds_alternative<CancelImage>(mask)) return std::nullopt;
  DecodedImage out;
  out.pixels = std::move(pixels);
  out.scale = raw.scale;
  out.width = width;
  out.height = height;
  out.interpolate = image.interpolate;
  out.mask = std::move(std::get<std::optional<MaskImage>>(mask));
  return out;
}

std::optional<DecodedImage> eight_bit_route(const ImageXObject& image, RawImageData& raw, bool inverted,
                                            const SizeHint& hint) {
  const ColorSpace& space = *raw.color_space;
  const std::uint32_t n = space.num_components();
  // Colour keys are compared with the samples as stored: keep them then.
  const bool keep_samples = image.dict().get<ms::SyntaxArray>("Mask").has_value();
  support::Bytes buffer;
  if (keep_samples) {
    const support::ByteView v = raw.data.view();
    buffer.assign(v.begin(), v.end());
  } else {
    buffer = std::move(raw.data).take();
    raw.data = ms::SyntaxStreamData();
  }
  std::uint32_t height = raw.height;
  if (!fit_rows(buffer, raw.width, height, n)) return std::nullopt;
  if (inverted) invert_bytes(buffer);
  ImagePixels pixels;
  if (space.get_if<DeviceGray>()) {
    pixels.kind = ImagePixels::Gray;
    pixels.bytes = std::move(buffer);
  } else if (space.without_pattern().get_if<DeviceRgb>()) {
    // Already RGB bytes, row-fitted: kept as they are, not copied.
    pixels.kind = ImagePixels::Rgb;
    pixels.bytes = std::move(buffer);
  } else {
    pixels.kind = ImagePixels::Rgb;
    pixels.bytes.assign(std::size_t{raw.width} * height * 3, 0);
    if (!convert_bytes_to_rgb8(space, buffer, pixels.bytes)) return std::nullopt;
    support::Bytes().swap(buffer);
  }
  return finish(image, raw, std::move(pixels), raw.width, height, hint);
}

// The Decode mapping of one component through a table of every sample
// value when that table is small.
class ComponentMap {
 public:
  ComponentMap(const IntervalList& pairs, std::uint8_t bpc, std::size_t components)
      : pairs_(pairs), m_(std::exp2f(static_cast<float>(bpc)) - 1.0f) {
    const std::size_t values = std::size_t{1} << bpc;
    const std::size_t used = std::min(pairs.size(), components);
    // A table larger than a core's cache costs more than the arithmetic.
    if (values * used <= (std::size_t{1} << 14)) {
      table_.resize(values * used);
      for (std::size_t k = 0; k < used; ++k)
        for (std::size_t s = 0; s < values; ++s)
          table_[k * values + s] = map_sample(static_cast<std::uint16_t>(s), pairs[k], m_);
      values_ = values;
    }
  }
  float operator()(std::size_t k, std::uint16_t s) const {
    if (values_ && s < values_) return table_[k * values_ + s];
    return map_sample(s, pairs_[k], m_);
  }

 private:
  const IntervalList& pairs_;
  float m_;
  std::vector<float> table_;
  std::size_t values_ = 0;
};

}  // namespace

IntervalList default_decode_array(const ColorSpace& space, float bpc) {
  return std::visit(
      [&](const auto& s) -> IntervalList {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, DeviceCmyk>) return unit_pairs(4);
        else if constexpr (std::is_same_v<T, DeviceRgb> || std::is_same_v<T, CalRgb>) return unit_pairs(3);
        else if constexpr (std::is_same_v<T, Indexed>) {
          IntervalList out;
          out.push_back(Interval{0, std::exp2f(bpc) - 1.0f});
          return out;
        } else if constexpr (std::is_same_v<T, IccBased>) return unit_pairs(s.profile->num_components());
        else if constexpr (std::is_same_v<T, Lab>) {
          IntervalList out;
          out.push_back(Interval{0, 100});
          out.push_back(Interval{s.range[0], s.range[1]});
          out.push_back(Interval{s.range[2], s.range[3]});
          return out;
        } else if constexpr (std::is_same_v<T, DeviceN>) return unit_pairs(s.num_components);
        else return unit_pairs(1);
      },
      space.value);
}

IntervalList inverted_decode_array(const ColorSpace& space, float bpc) {
  IntervalList out = default_decode_array(space, bpc);
  for (Interval& p : out) std::swap(p.min, p.max);
  return out;
}

bool decode_pairs_equal(const IntervalList& a, const IntervalList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i].min == b[i].min) || !(a[i].max == b[i].max)) return false;
  return true;
}

std::optional<SampleReader> SampleReader::create(support::ByteView data, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t components, std::uint8_t bpc) {
  if (bpc == 0 || bpc > 16) return std::nullopt;
  SampleReader r;
  r.data_ = data;
  r.bpc_ = bpc;
  if (bpc == 8) {
    r.count_ = data.size();
  } else if (bpc == 16) {
    r.count_ = (data.size() + 1) / 2;
  } else {
    r.row_samples_ = std::uint64_t{width} * components;
    r.row_bytes_ = (r.row_samples_ * bpc + 7) / 8;
    r.count_ = r.row_samples_ * height;
  }
  return r;
}

std::uint16_t SampleReader::at(std::uint64_t j) const {
  if (bpc_ == 8) return j < data_.size() ? data_[j] : 0;
  if (bpc_ == 16) {
    if (2 * j + 1 < data_.size()) return static_cast<std::uint16_t>((data_[2 * j] << 8) | data_[2 * j + 1]);
    return 0;
  }
  const std::uint64_t row = j / row_samples_;
  const std::uint64_t bit = row * row_bytes_ * 8 + (j - row * row_samples_) * bpc_;
  const std::uint64_t last = bit + bpc_ - 1;
  if (last / 8 >= data_.size()) return 0;
  // The bits lie in at most three bytes.
  std::uint32_t window = 0;
  const std::uint64_t first_byte = bit / 8;
  const std::uint64_t last_byte = last / 8;
  for (std::uint64_t b = first_byte; b <= last_byte; ++b) window = (window << 8) | data_[b];
  const std::uint32_t shift = static_cast<std::uint32_t>((last_byte + 1) * 8 - (last + 1));
  return static_cast<std::uint16_t>((window >> shift) & ((1u << bpc_) - 1));
}

void SampleReader::read(std::uint64_t first, std::span<std::uint16_t> out) const {
  const std::size_t size = data_.size();
  const std::uint8_t* d = data_.data();
  if (bpc_ == 8) {
    const std::size_t have = first < size ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - first)) : 0;
    for (std::size_t i = 0; i < have; ++i) out[i] = d[first + i];
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(have), out.end(), std::uint16_t{0});
    return;
  }
  if (bpc_ == 16) {
    const std::uint64_t whole = size / 2;  // samples with both bytes present
    const std::size_t have = first < whole ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), whole - first)) : 0;
    const std::uint8_t* p = d + 2 * first;
    for (std::size_t i = 0; i < have; ++i) out[i] = static_cast<std::uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(have), out.end(), std::uint16_t{0});
    return;
  }
  if (bpc_ != 1 && bpc_ != 2 && bpc_ != 4) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = at(first + i);
    return;
  }
  // Depths that divide a byte: each sample lies in one byte. Row by row,
  // without a division per sample; a sample whose byte is past the data
  // reads 0.
  auto rows = [&]<std::uint32_t B>() {
    constexpr std::uint32_t per_byte = 8 / B;
    constexpr std::uint32_t mask = (1u << B) - 1;
    std::size_t i = 0;
    std::uint64_t j = first;
    while (i < out.size()) {
      const std::uint64_t row = j / row_samples_;
      const std::uint64_t col = j - row * row_samples_;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - i, row_samples_ - col));
      const std::uint64_t row_start = row * row_bytes_;
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t c = col + k;
        const std::uint64_t byte = row_start + c / per_byte;
        const std::uint32_t shift = 8 - B * (static_cast<std::uint32_t>(c % per_byte) + 1);
        out[i + k] = byte < size ? static_cast<std::uint16_t>((d[byte] >> shift) & mask) : 0;
      }
      i += n;
      j += n;
    }
  };
  if (bpc_ == 1)
    rows.operator()<1>();
  else if (bpc_ == 2)
    rows.operator()<2>();
  else
    rows.operator()<4>();
}

std::optional<std::vector<std::uint16_t>> unpack_samples(support::ByteView data, std::uint32_t width,
                                                         std::uint32_t height, const ColorSpace& space,
                                                         std::uint8_t bpc) {
  std::optional<SampleReader> reader = SampleReader::create(data, width, height, space.num_components(), bpc);
  if (!reader) return std::nullopt;
  std::vector<std::uint16_t> out(reader->count());
  reader->read(0, out);
  return out;
}

std::vector<float> samples_to_components(std::span<const std::uint16_t> samples, const ColorSpace& space,
                                         std::uint8_t bpc, const IntervalList& pairs) {
  const std::size_t n = space.num_components();
  const float m = std::exp2f(static_cast<float>(bpc)) - 1.0f;
  std::vector<float> out;
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const std::size_t k = j % n;
    if (k < pairs.size()) out.push_back(map_sample(samples[j], pairs[k], m));
  }
  return out;
}

bool fit_rows(support::Bytes& bytes, std::uint32_t width, std::uint32_t& height, std::uint32_t components) {
  const std::uint64_t r = std::uint64_t{width} * components;
  if (r == 0) return false;
  const std::uint64_t whole = r * height;
  if (bytes.size() >= whole) {
    bytes.resize(whole);
  } else {
    const std::uint64_t rows = (bytes.size() + r - 1) / r;
    height = static_cast<std::uint32_t>(rows);
    bytes.resize(rows * r, 0);
  }
  return width != 0 && height != 0;
}

TransferTables TransferTables::from(const TransferFunction& transfer) {
  TransferTables t;
  auto fill = [](const Function& f, std::array<std::uint8_t, 256>& table) {
    for (int b = 0; b < 256; ++b) {
      table[b] = static_cast<std::uint8_t>(b);
      if (!f.valid()) continue;
      FunctionValues in;
      in.push_back(static_cast<float>(b) / 255.0f);
      std::optional<FunctionValues> y = f.eval(in);
      if (y && !y->empty()) {
        const float v = (*y)[0] * 255.0f + 0.5f;
        table[b] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
      }
    }
  };
  if (const auto* single = std::get_if<TransferFunction::Single>(&transfer.value)) {
    fill(single->function, t.channel[0]);
    t.channel[1] = t.channel[2] = t.channel[0];
  } else {
    const auto& per = std::get<TransferFunction::PerComponent>(transfer.value);
    for (int c = 0; c < 3; ++c) fill(per.functions[c], t.channel[c]);
  }
  return t;
}

void TransferTables::apply(std::span<std::uint8_t> rgb) const {
  const std::size_t whole = rgb.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3) {
    rgb[i] = channel[0][rgb[i]];
    rgb[i + 1] = channel[1][rgb[i + 1]];
    rgb[i + 2] = channel[2][rgb[i + 2]];
  }
  for (std::size_t i = whole; i < rgb.size(); ++i) rgb[i] = channel[i - whole][rgb[i]];
}

std::optional<DecodedImage> parse_image_xobject(const ImageXObject& image, const SizeHint& hint) {
  std::optional<RawImageData> raw = decode_image_samples(image, hint);
  if (!raw) return std::nullopt;
  const ColorSpace& space = *raw->color_space;
  const std::uint32_t n = space.num_components();
  const std::uint8_t bpc = raw->bits_per_component;
  const std::uint32_t W = raw->width;
  const std::uint32_t H = raw->height;
  const bool is_default = decode_pairs_equal(raw->decode, default_decode_array(space, bpc));
  const bool is_inverted = decode_pairs_equal(raw->decode, inverted_decode_array(space, bpc));

  if (bpc == 8 && is_byte_space(space.without_pattern()) && (is_default || is_inverted) && !image.transfer)
    return eight_bit_route(image, *raw, !is_default && is_inverted, hint);

  // Sample routes.
  const support::ByteView data = raw->data.view();
  std::optional<SampleReader> reader = SampleReader::create(data, W, H, n, bpc);
  if (!reader || n == 0) return std::nullopt;
  const std::uint64_t S = reader->count();
  const std::uint64_t needed = std::uint64_t{W} * H * n;
  std::uint64_t R = H;
  std::uint64_t P = std::uint64_t{W} * H;
  if (S < needed) {
    const std::uint64_t row = std::uint64_t{W} * n;
    R = (S + row - 1) / row;
    P = R * W;
  }
  const IntervalList& pairs = raw->decode;
  const std::uint32_t code_bits = n * bpc;
  ImagePixels pixels;
  pixels.kind = ImagePixels::Rgb;

  if (code_bits >= 1 && code_bits <= 16 && pairs.size() >= n && P > (std::uint64_t{1} << code_bits)) {
    // Every pixel code converted once, then copied.
    const std::size_t codes = std::size_t{1} << code_bits;
    const float m = std::exp2f(static_cast<float>(bpc)) - 1.0f;
    const std::uint32_t field = (1u << bpc) - 1;
    std::vector<float> components(codes * n);
    for (std::size_t c = 0; c < codes; ++c)
      for (std::uint32_t k = 0; k < n; ++k)
        components[c * n + k] =
            map_sample(static_cast<std::uint16_t>((c >> ((n - 1 - k) * bpc)) & field), pairs[k], m);
    std::vector<std::uint8_t> table(codes * 3, 0);
    convert_to_rgb8(space, components, table, false);
    pixels.bytes.assign(P * 3, 0);
    const std::uint64_t have = std::min(S, needed);
    const std::uint64_t C = have / n;
    const std::uint64_t whole = std::min(C, P);
    if (n == 1 && (bpc == 1 || bpc == 2 || bpc == 4) && whole == P && R * W == P) {
      // One sample a pixel, narrower than a byte: each byte of a row gives
      // the colours of all its pixels at once (a byte past the data reads 0).
      auto rows = [&]<std::uint32_t B>() {
        constexpr std::uint32_t per_byte = 8 / B;
        std::vector<std::uint8_t> by_byte(256 * per_byte * 3);
        for (std::uint32_t b = 0; b < 256; ++b)
          for (std::uint32_t k = 0; k < per_byte; ++k)
            std::memcpy(&by_byte[(b * per_byte + k) * 3], &table[((b >> (8 - B * (k + 1))) & field) * 3], 3);
        const std::uint64_t row_bytes = (std::uint64_t{W} * B + 7) / 8;
        const std::uint64_t full = W / per_byte, rem = W % per_byte;
        for (std::uint64_t y = 0; y < R; ++y) {
          std::uint8_t* out = pixels.bytes.data() + y * W * 3;
          const std::uint64_t at = y * row_bytes;
          auto byte = [&](std::uint64_t i) -> std::size_t { return at + i < data.size() ? data[at + i] : 0; };
          for (std::uint64_t i = 0; i < full; ++i)
            std::memcpy(out + i * per_byte * 3, &by_byte[byte(i) * per_byte * 3], per_byte * 3);
          if (rem != 0) std::memcpy(out + full * per_byte * 3, &by_byte[byte(full) * per_byte * 3], rem * 3);
        }
      };
      if (bpc == 1)
        rows.operator()<1>();
      else if (bpc == 2)
        rows.operator()<2>();
      else
        rows.operator()<4>();
      return finish(image, *raw, std::move(pixels), W, static_cast<std::uint32_t>(R), hint);
    }
    std::vector<std::uint16_t> batch;
    for (std::uint64_t first = 0; first < whole; first += kBatchPixels) {
      const std::uint64_t count = std::min(kBatchPixels, whole - first);
      batch.resize(count * n);
      reader->read(first * n, batch);
      std::uint8_t* out = pixels.bytes.data() + first * 3;
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t code = 0;
        for (std::uint32_t k = 0; k < n; ++k) code = (code << bpc) | (batch[i * n + k] & field);
        std::memcpy(out + i * 3, table.data() + std::size_t{code} * 3, 3);
      }
    }
    if (C < P) {
      std::vector<float> rest((P - C) * n);
      for (std::uint64_t j = C * n; j < P * n; ++j)
        rest[j - C * n] = j < have ? map_sample(reader->at(j), pairs[j % n], m) : 0.0f;
      convert_to_rgb8(space, rest, std::span<std::uint8_t>(pixels.bytes).subspan(C * 3), false);
    }
    return finish(image, *raw, std::move(pixels), W, static_cast<std::uint32_t>(R), hint);
  }

  // Every component converted, a batch of rows at a time. Samples whose
  // component has no Decode pair give no value, which shifts the colours
  // of the rest of the image, as the short Decode array says.
  const std::size_t np = std::min<std::size_t>(pairs.size(), n);
  const std::uint64_t values = (S / n) * np + std::min<std::uint64_t>(S % n, np);
  const std::uint64_t r = std::uint64_t{W} * n;
  std::uint64_t height = H;
  if (values < r * H) height = (values + r - 1) / r;
  if (W == 0 || height == 0) return std::nullopt;
  pixels.bytes.assign(std::uint64_t{W} * height * 3, 0);
  const ComponentMap map(pairs, bpc, n);
  const std::uint64_t rows_per_batch = std::max<std::uint64_t>(1, kBatchPixels / W);
  const std::uint64_t batch_values = rows_per_batch * r;
  // Values fill the batch in order; it is converted whenever it holds
  // whole rows up to the batch size or the image's end (a multiple of r).
  const std::unique_ptr<float[]> batch(new float[batch_values]);
  std::uint64_t filled = 0;
  std::vector<std::uint16_t> samples(std::min<std::uint64_t>(S, 65536));
  std::uint64_t emitted_rows = 0;
  auto flush = [&](std::uint64_t values_in_rows) {
    const std::uint64_t rows = values_in_rows / r;
    convert_to_rgb8(space, std::span<const float>(batch.get(), values_in_rows),
                    std::span<std::uint8_t>(pixels.bytes).subspan(emitted_rows * W * 3, rows * W * 3), false);
    emitted_rows += rows;
    filled = 0;
  };
  std::uint64_t target = std::min(batch_values, height * r);
  std::uint64_t k = 0;
  for (std::uint64_t first = 0; first < S && emitted_rows < height;) {
    const std::uint64_t count = std::min<std::uint64_t>(samples.size(), S - first);
    reader->read(first, std::span<std::uint16_t>(samples).first(count));
    float* const values = batch.get();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (k < np) {
        values[filled++] = map(k, samples[i]);
        if (filled == target) {
          flush(filled);
          if (emitted_rows >= height) break;
          target = std::min(batch_values, (height - emitted_rows) * r);
        }
      }
      if (++k == n) k = 0;
    }
    first += count;
  }
  if (emitted_rows < height && filled > 0) {
    // The rows a full batch did not reach, completed with zeros; values
    // past the height are cut.
    filled = std::min(filled, (height - emitted_rows) * r);
    const std::uint64_t whole = (filled + r - 1) / r * r;
    std::fill(batch.get() + filled, batch.get() + whole, 0.0f);
    flush(whole);
  }
  return finish(image, *raw, std::move(pixels), W, static_cast<std::uint32_t>(height), hint);
}

}  // namespace sarnitex::maldrin_interpret
