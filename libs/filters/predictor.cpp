#include "filters/predictor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/numeric.hpp"

namespace sarnitex::filters {

namespace {

std::uint8_t paeth(int left, int up, int up_left) {
  const int p = left + up - up_left;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - up_left);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  if (pb <= pc) return static_cast<std::uint8_t>(up);
  return static_cast<std::uint8_t>(up_left);
}

std::uint32_t get_sample(const std::uint8_t* row, std::uint64_t index, unsigned bpc) {
  switch (bpc) {
    case 8: return row[index];
    case 16: return (std::uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
    default: {
      const std::uint64_t bit = index * bpc;
      const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
      return (row[bit / 8] >> shift) & ((1u << bpc) - 1);
    }
  }
}

void set_sample(std::uint8_t* row, std::uint64_t index, unsigned bpc, std::uint32_t v) {
  switch (bpc) {
    case 8: row[index] = static_cast<std::uint8_t>(v); break;
    case 16:
      row[2 * index] = static_cast<std::uint8_t>(v >> 8);
      row[2 * index + 1] = static_cast<std::uint8_t>(v);
      break;
    default: {
      const std::uint64_t bit = index * bpc;
      const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
      const unsigned mask = ((1u << bpc) - 1) << shift;
      row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((v << shift) & mask));
    }
  }
}

// TIFF predictor 2 over `bytes` in place; `encode` subtracts instead of adds.
void tiff_predict(const RowGeometry& g, Bytes& bytes, bool encode) {
  const unsigned bpc = static_cast<unsigned>(g.bits_per_component);
  const std::uint64_t colors = static_cast<std::uint64_t>(g.colors);
  const std::uint32_t mask = bpc == 16 ? 0xFFFFu : ((1u << bpc) - 1);
  for (std::uint64_t start = 0; start < bytes.size(); start += g.row_bytes) {
    const std::uint64_t len = std::min<std::uint64_t>(g.row_bytes, bytes.size() - start);
    std::uint8_t* row = bytes.data() + start;
    const std::uint64_t samples = std::min<std::uint64_t>(g.samples_per_row, len * 8 / bpc);
    if (bpc == 8 && !encode) {
      for (std::uint64_t i = colors; i < samples; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - colors]);
      continue;
    }
    if (encode) {
      for (std::uint64_t i = samples; i-- > colors;)
        set_sample(row, i, bpc, (get_sample(row, i, bpc) - get_sample(row, i - colors, bpc)) & mask);
    } else {
      for (std::uint64_t i = colors; i < samples; ++i)
        set_sample(row, i, bpc, (get_sample(row, i, bpc) + get_sample(row, i - colors, bpc)) & mask);
    }
  }
}

// PNG rows decoded in place: row r moves from r * (row_bytes + 1) + 1 to
// r * row_bytes, which never overtakes what is still to be read, and the
// previous decoded row stays just before it.
StepResult png_decode(const RowGeometry& g, Bytes bytes, std::string_view filter_name) {
  const std::size_t n = bytes.size();
  const std::size_t rb = static_cast<std::size_t>(std::min<std::uint64_t>(g.row_bytes, n));
  const std::size_t bpp = static_cast<std::size_t>(std::min<std::uint64_t>(g.bytes_per_pixel, std::max<std::size_t>(rb, 1)));
  std::uint8_t* buf = bytes.data();
  const Bytes zero_row(rb, 0);  // the row above the first
  const std::uint8_t* up = zero_row.data();
  std::size_t read = 0, write = 0;
  while (read < n) {
    const std::uint8_t type = buf[read++];
    const std::size_t len = std::min(rb, n - read);
    if (type > 4) {
      bytes.resize(write);
      return StepResult::partial(std::move(bytes),
                                 FilterError::corrupt(filter_name, fmt::format("invalid PNG filter type {}", type)));
    }
    std::uint8_t* out = buf + write;
    const std::uint8_t* in = buf + read;
    const std::size_t head = std::min(bpp, len);
    switch (type) {
      case 0: std::memmove(out, in, len); break;
      case 1:
        std::memmove(out, in, head);
        for (std::size_t i = head; i < len; ++i) out[i] = static_cast<std::uint8_t>(in[i] + out[i - bpp]);
        break;
      case 2:
        for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(in[i] + up[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(in[i] + (up[i] >> 1));
        for (std::size_t i = head; i < len; ++i)
          out[i] = static_cast<std::uint8_t>(in[i] + ((out[i - bpp] + up[i]) >> 1));
        break;
      case 4:
        // With no left neighbour the Paeth predictor is the byte above.
        for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(in[i] + up[i]);
        for (std::size_t i = head; i < len; ++i) {
          const int a = out[i - bpp], b = up[i], c = up[i - bpp];
          const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          out[i] = static_cast<std::uint8_t>(in[i] + pred);
        }
        break;
    }
    up = out;
    write += len;
    read += len;
  }
  bytes.resize(write);
  return StepResult::complete(std::move(bytes));
}

}  // namespace

std::expected<RowGeometry, std::string> predictor_geometry(const DecodeParms& p) {
  const std::int64_t bpc = p.bits_per_component;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    return std::unexpected(fmt::format("invalid BitsPerComponent {}", bpc));
  if (p.colors < 1 || p.colors > 255) return std::unexpected(fmt::format("invalid Colors {}", p.colors));
  if (p.columns < 1) return std::unexpected(fmt::format("invalid Columns {}", p.columns));
  auto samples = support::checked_mul<std::int64_t>(p.columns, p.colors);
  auto bits = samples ? support::checked_mul<std::int64_t>(*samples, bpc) : std::nullopt;
  if (!bits) return std::unexpected(fmt::format("Columns {} too large", p.columns));
  RowGeometry g;
  g.bits_per_component = bpc;
  g.colors = p.colors;
  g.bytes_per_pixel = static_cast<std::uint64_t>((p.colors * bpc + 7) / 8);
  g.row_bytes = static_cast<std::uint64_t>(*bits / 8 + (*bits % 8 != 0));
  g.samples_per_row = static_cast<std::uint64_t>(*samples);
  return g;
}

StepResult predictor_decode(const DecodeParms& parms, Bytes bytes, std::string_view filter_name,
                            std::optional<std::uint32_t> image_rows) {
  const std::int64_t predictor = parms.predictor;
  if (predictor == 1) return StepResult::complete(std::move(bytes));
  if (predictor != 2 && (predictor < 10 || predictor > 15))
    return StepResult::failed(FilterError::corrupt(filter_name, fmt::format("invalid Predictor {}", predictor)));
  auto g = predictor_geometry(parms);
  if (!g) return StepResult::failed(FilterError::corrupt(filter_name, g.error()));

  if (predictor == 2) {
    tiff_predict(*g, bytes, false);
    return StepResult::complete(std::move(bytes));
  }
  if (image_rows && *image_rows != 0 && g->row_bytes != 0) {
    auto expected = support::checked_mul<std::uint64_t>(*image_rows, g->row_bytes);
    if (expected && *expected == bytes.size()) {
      return StepResult::partial(
          std::move(bytes),
          FilterError::corrupt(filter_name,
                               fmt::format("PNG predictor {} declared, but its {} rows carry no filter-type bytes: "
                                           "read as unpredicted samples",
                                           predictor, *image_rows)));
    }
  }
  return png_decode(*g, std::move(bytes), filter_name);
}

StepResult apply_predictor(StepResult step, const DecodeParms& parms, std::string_view filter_name,
                           std::optional<std::uint32_t> image_rows) {
  if (step.ok()) return predictor_decode(parms, std::move(step.output), filter_name, image_rows);
  if (step.error->kind() != FilterError::Kind::CorruptData) return step;
  // Partial output: keep what the predictor makes of it, and the step's own error.
  StepResult p = predictor_decode(parms, std::move(step.output), filter_name, std::nullopt);
  return StepResult::partial(std::move(p.output), std::move(*step.error));
}

void png_encode_row(std::uint8_t type, ByteView row, ByteView previous, std::size_t bpp, Bytes& out) {
  out.push_back(type);
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int left = i >= bpp ? row[i - bpp] : 0;
    const int up = previous[i];
    const int up_left = i >= bpp ? previous[i - bpp] : 0;
    int prediction = 0;
    switch (type) {
      case 0: prediction = 0; break;
      case 1: prediction = left; break;
      case 2: prediction = up; break;
      case 3: prediction = (left + up) >> 1; break;
      default: prediction = paeth(left, up, up_left); break;
    }
    out.push_back(static_cast<std::uint8_t>(row[i] - prediction));
  }
}

std::expected<Bytes, FilterError> predictor_encode(const DecodeParms& parms, ByteView bytes) {
  const std::int64_t predictor = parms.predictor;
  if (predictor == 1) return Bytes(bytes.begin(), bytes.end());
  if (predictor != 2 && (predictor < 10 || predictor > 15))
    return std::unexpected(FilterError::unsupported(fmt::format("Predictor {}", predictor)));
  auto g = predictor_geometry(parms);
  if (!g) return std::unexpected(FilterError::unsupported(g.error()));

  if (predictor == 2) {
    Bytes copy(bytes.begin(), bytes.end());
    tiff_predict(*g, copy, true);
    return copy;
  }
  const std::size_t rb = static_cast<std::size_t>(std::min<std::uint64_t>(g->row_bytes, std::max<std::size_t>(bytes.size(), 1)));
  const std::size_t rows = bytes.empty() ? 0 : (bytes.size() + rb - 1) / rb;
  Bytes out;
  out.reserve(bytes.size() + rows);
  Bytes zeros(rb, 0);
  Bytes trial;
  for (std::size_t r = 0; r < rows; ++r) {
    ByteView row = bytes.subspan(r * rb, std::min(rb, bytes.size() - r * rb));
    ByteView previous = r == 0 ? ByteView(zeros) : bytes.subspan((r - 1) * rb, rb);
    if (predictor < 15) {
      png_encode_row(static_cast<std::uint8_t>(predictor - 10), row, previous, g->bytes_per_pixel, out);
      continue;
    }
    std::uint8_t best_type = 0;
    std::uint64_t best_sum = UINT64_MAX;
    for (std::uint8_t type = 0; type <= 4; ++type) {
      trial.clear();
      png_encode_row(type, row, previous, g->bytes_per_pixel, trial);
      std::uint64_t sum = 0;
      for (std::size_t i = 1; i < trial.size(); ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(trial[i])));
      if (sum < best_sum) {
        best_sum = sum;
        best_type = type;
      }
    }
    png_encode_row(best_type, row, previous, g->bytes_per_pixel, out);
  }
  return out;
}

}  // namespace sarnitex::filters
