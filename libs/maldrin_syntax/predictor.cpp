#include "maldrin_syntax/predictor.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_syntax {

using support::Bytes;

namespace {

Bytes png_rows(const Bytes& in, std::uint64_t row_bytes, std::uint64_t stride, std::uint64_t bpp) {
  const std::uint64_t rows = in.size() / stride;
  Bytes out(static_cast<std::size_t>(rows * row_bytes), 0);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint8_t type = in[r * stride];
    const std::uint8_t* x = in.data() + r * stride + 1;
    std::uint8_t* o = out.data() + r * row_bytes;
    const std::uint8_t* up = r > 0 ? o - row_bytes : nullptr;
    const std::uint64_t head = std::min(bpp, row_bytes);
    switch (type) {
      case 1:  // Sub
        std::memcpy(o, x, head);
        for (std::uint64_t i = head; i < row_bytes; ++i) o[i] = static_cast<std::uint8_t>(x[i] + o[i - bpp]);
        break;
      case 2:  // Up
        if (!up)
          std::memcpy(o, x, row_bytes);
        else
          for (std::uint64_t i = 0; i < row_bytes; ++i) o[i] = static_cast<std::uint8_t>(x[i] + up[i]);
        break;
      case 3:  // Average
        for (std::uint64_t i = 0; i < row_bytes; ++i) {
          const unsigned a = i >= bpp ? o[i - bpp] : 0;
          const unsigned b = up ? up[i] : 0;
          o[i] = static_cast<std::uint8_t>(x[i] + (a + b) / 2);
        }
        break;
      case 4:  // Paeth
        for (std::uint64_t i = 0; i < row_bytes; ++i) {
          const int a = i >= bpp ? o[i - bpp] : 0;
          const int b = up ? up[i] : 0;
          const int c = (up && i >= bpp) ? up[i - bpp] : 0;
          const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          o[i] = static_cast<std::uint8_t>(x[i] + pred);
        }
        break;
      default:  // 0 and 5 to 255: the row as it stands
        std::memcpy(o, x, row_bytes);
        break;
    }
  }
  return out;
}

Bytes tiff_samples(const Bytes& in, std::uint64_t row_bytes, std::uint8_t colors, std::uint8_t bpc) {
  const std::uint64_t rows = in.size() / row_bytes;
  Bytes out(static_cast<std::size_t>(rows * row_bytes), 0);
  const unsigned mask = (1u << bpc) - 1;
  SmallVec<std::uint16_t, 4> left;
  for (std::uint64_t r = 0; r < rows; ++r) {
    left.clear();
    for (unsigned c = 0; c < colors; ++c) left.push_back(0);
    SampleReader reader{support::ByteView(in.data() + r * row_bytes, row_bytes), 0, colors, bpc};
    std::uint8_t* o = out.data() + r * row_bytes;
    std::uint64_t bit = 0;
    while (auto pixel = reader.next_pixel()) {
      for (unsigned c = 0; c < colors; ++c) {
        const unsigned v = (left[c] + (*pixel)[c]) & mask;
        left[c] = static_cast<std::uint16_t>(v);
        o[bit / 8] = static_cast<std::uint8_t>(o[bit / 8] | (v << (8 - bpc - bit % 8)));
        bit += bpc;
      }
    }
  }
  return out;
}

}  // namespace

Bytes maldrin_tiff_predictor_bytes(Bytes bytes, std::uint64_t row_bytes, std::uint64_t bpp, std::uint64_t bpc_bytes) {
  if (row_bytes == 0) return Bytes{};
  const std::uint64_t rows = bytes.size() / row_bytes;
  bytes.resize(static_cast<std::size_t>(rows * row_bytes));
  if (bpp == 0) return bytes;
  const std::uint64_t pixels = row_bytes / bpp;
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::uint8_t* row = bytes.data() + r * row_bytes;
    for (std::uint64_t k = 1; k < pixels; ++k) {
      std::uint8_t* cur = row + k * bpp;
      const std::uint8_t* prev = cur - bpp;
      if (bpc_bytes == 2) {
        for (std::uint64_t j = 0; j + 1 < bpp; j += 2) {
          const unsigned v = ((cur[j] << 8 | cur[j + 1]) + (prev[j] << 8 | prev[j + 1])) & 0xFFFFu;
          cur[j] = static_cast<std::uint8_t>(v >> 8);
          cur[j + 1] = static_cast<std::uint8_t>(v);
        }
      } else {
        for (std::uint64_t j = 0; j < bpp; ++j) cur[j] = static_cast<std::uint8_t>(cur[j] + prev[j]);
      }
    }
  }
  return bytes;
}

PredictorParams maldrin_predictor_params(const SyntaxDict& d) {
  PredictorParams p;
  if (auto v = d.get<std::uint64_t>("Columns")) p.columns = *v;
  if (auto v = d.get<std::uint8_t>("Predictor")) p.predictor = *v;
  if (auto v = d.get<std::uint8_t>("Colors")) p.colors = *v;
  if (auto v = d.get<std::uint8_t>("BitsPerComponent")) p.bits_per_component = *v;
  if (auto v = d.get<std::uint8_t>("EarlyChange")) p.early_change = *v;
  return p;
}

std::optional<Bytes> maldrin_apply_predictor(Bytes bytes, const PredictorParams& p) {
  if (p.predictor == 1) return bytes;
  const std::uint64_t bits_per_pixel = std::uint64_t{p.colors} * p.bits_per_component;
  const std::uint64_t row_bits = support::saturating_mul(bits_per_pixel, p.columns);
  if (row_bits == 0) return std::nullopt;
  const std::uint64_t row_bytes = row_bits / 8 + (row_bits % 8 != 0);
  const std::uint64_t stride = p.predictor >= 10 ? row_bytes + 1 : row_bytes;
  if (bytes.size() < stride) return Bytes{};
  const std::uint8_t bpc = p.bits_per_component;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return std::nullopt;
  if (p.predictor >= 10) {
    const std::uint64_t bpp = std::max<std::uint64_t>(1, (bits_per_pixel + 7) / 8);
    return png_rows(bytes, row_bytes, stride, bpp);
  }
  if (p.predictor == 2) {
    if (bpc >= 8) return maldrin_tiff_predictor_bytes(std::move(bytes), row_bytes, p.colors * (bpc / 8), bpc / 8);
    return tiff_samples(bytes, row_bytes, p.colors, bpc);
  }
  return std::nullopt;
}

std::optional<SmallVec<std::uint16_t, 4>> SampleReader::next_pixel() {
  SmallVec<std::uint16_t, 4> out;
  if (count == 0) return out;
  if (width == 0 || width > 32) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t p = bit_pos / 8;
    const std::uint64_t o = bit_pos % 8;
    const std::uint64_t last = p + (o + width - 1) / 8;
    if (last >= data.size()) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint64_t b = p; b <= last; ++b) v = v << 8 | data[b];
    const std::uint64_t total = (last - p + 1) * 8;
    const std::uint64_t sample = (v >> (total - o - width)) & ((std::uint64_t{1} << width) - 1);
    out.push_back(static_cast<std::uint16_t>(sample & 0xFFFFu));
    bit_pos += width;
  }
  return out;
}

std::optional<HuffmanTable> maldrin_huffman_table(const std::vector<std::uint8_t>& lengths) {
  const std::uint8_t max_bits = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
  if (max_bits > kMaxHuffmanCodeLength) return std::nullopt;
  HuffmanTable table;
  if (max_bits == 0) {
    table.entries.assign(1, 0);
    table.max_bits = 1;
    return table;
  }
  table.max_bits = max_bits;
  const std::uint64_t size = std::uint64_t{1} << max_bits;
  table.entries.assign(static_cast<std::size_t>(size), 0);
  std::uint64_t code = 0;
  for (unsigned len = 1; len <= max_bits; ++len) {
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != len) continue;
      std::uint64_t reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      const std::uint32_t entry = static_cast<std::uint32_t>(len << 16) | static_cast<std::uint32_t>(symbol);
      for (std::uint64_t i = reversed; i < size; i += std::uint64_t{1} << len) table.entries[i] = entry;
      ++code;
    }
    code *= 2;
  }
  return table;
}

}  // namespace sarnitex::maldrin_syntax
