#include "corvane/decode.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "support/log.hpp"
#include "support/numeric.hpp"

namespace sarnitex::corvane {
namespace {

constexpr std::string_view kTarget = "corvane::object";
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kInflateChunk = 0x8000;
constexpr std::size_t kLzwStep = 16 * 1024 * 1024;

void warn(std::string_view message) { support::log_warn(kTarget, message); }

std::size_t read_cap(std::optional<std::size_t> limit) {
  return limit ? support::saturating_add<std::size_t>(*limit, 1) : kMaxSize;
}

std::size_t initial_capacity(std::size_t input, std::optional<std::size_t> limit) {
  std::size_t c = support::saturating_mul<std::size_t>(input, 2);
  if (limit) c = std::min(c, support::saturating_add<std::size_t>(*limit, 1));
  // Reserve no more than a sane first step; the buffer grows as needed.
  return std::min<std::size_t>(c, 64 * 1024 * 1024);
}

CorvaneError over_limit(std::optional<std::size_t> limit) { return CorvaneError::memory_limit(limit.value_or(0)); }

// ---- Flate ----------------------------------------------------------------------

struct InflateOutcome {
  Bytes output;
  std::optional<std::string> error;  // the decoder's text when it failed
};

// Inflates zlib (`window_bits` 15) or raw deflate (-15) data, keeping at
// most `cap` bytes of output.
InflateOutcome run_inflate(ByteView input, int window_bits, std::size_t cap, std::size_t reserve) {
  InflateOutcome out;
  out.output.reserve(std::min(reserve, cap));
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) {
    out.error = "corrupt deflate stream";
    return out;
  }
  zs.next_in = const_cast<Bytef*>(input.data());
  std::size_t remaining_in = input.size();
  std::uint8_t buffer[kInflateChunk];
  for (;;) {
    if (zs.avail_in == 0 && remaining_in > 0) {
      const std::size_t take = std::min<std::size_t>(remaining_in, 1u << 30);
      zs.avail_in = static_cast<uInt>(take);
      remaining_in -= take;
    }
    zs.next_out = buffer;
    zs.avail_out = sizeof(buffer);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof(buffer) - zs.avail_out;
    const std::size_t room = cap - out.output.size();
    out.output.insert(out.output.end(), buffer, buffer + std::min(produced, room));
    if (produced >= room) break;  // the limit is reached: stop reading
    if (ret == Z_STREAM_END) break;
    if (ret == Z_OK) continue;
    if (ret == Z_BUF_ERROR && zs.avail_in == 0 && remaining_in == 0) {
      out.error = "incomplete deflate stream";
      break;
    }
    if (ret == Z_BUF_ERROR) continue;
    out.error = "corrupt deflate stream";
    break;
  }
  inflateEnd(&zs);
  return out;
}

std::expected<Bytes, CorvaneError> decode_flate(ByteView input, std::optional<std::size_t> limit) {
  if (input.empty()) return Bytes{};
  const std::size_t cap = read_cap(limit);
  const std::size_t reserve = initial_capacity(input.size(), limit);
  InflateOutcome zlib = run_inflate(input, 15, cap, reserve);
  Bytes output;
  if (zlib.error) {
    warn(*zlib.error);
    if (zlib.output.empty() && input.size() > 2) {
      InflateOutcome raw = run_inflate(input.subspan(2), -15, cap, reserve);
      if (raw.error) warn(fmt::format("raw deflate fallback also failed: {}", *raw.error));
      output = std::move(raw.output);
    } else {
      output = std::move(zlib.output);
    }
  } else {
    output = std::move(zlib.output);
  }
  return output;
}

// ---- LZW --------------------------------------------------------------------------

struct LzwOutcome {
  Bytes output;
  std::optional<std::string> error;
};

// PDF's LZWDecode: codes most significant bit first, 9 to 12 bits, 256
// clears the table and 257 ends the data.
LzwOutcome decode_lzw(ByteView input, bool early_change, std::size_t cap) {
  LzwOutcome out;
  constexpr int kClear = 256, kEnd = 257, kMaxCodes = 4096;
  std::vector<std::uint16_t> prefix(kMaxCodes);
  std::vector<std::uint8_t> suffix(kMaxCodes), first(kMaxCodes);
  std::vector<std::uint16_t> length(kMaxCodes);
  for (int i = 0; i < 256; ++i) {
    suffix[i] = first[i] = static_cast<std::uint8_t>(i);
    length[i] = 1;
  }
  int next = 258, width = 9, previous = -1;
  std::uint32_t bit_buffer = 0;
  int bit_count = 0;
  std::size_t pos = 0;
  Bytes step;  // the work buffer of one step
  step.reserve(std::min<std::size_t>(kLzwStep, cap));
  std::vector<std::uint8_t> scratch(kMaxCodes);
  auto flush = [&] {
    const std::size_t room = cap - out.output.size();
    out.output.insert(out.output.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(std::min(room, step.size())));
    step.clear();
  };
  for (;;) {
    while (bit_count < width && pos < input.size()) {
      bit_buffer = (bit_buffer << 8) | input[pos++];
      bit_count += 8;
    }
    if (bit_count < width) {
      out.error = "No more data but no end marker detected";
      break;
    }
    const int code = static_cast<int>((bit_buffer >> (bit_count - width)) & ((1u << width) - 1));
    bit_count -= width;
    bit_buffer &= (1u << bit_count) - 1;
    if (code == kClear) {
      next = 258;
      width = 9;
      previous = -1;
      continue;
    }
    if (code == kEnd) break;
    int emit;
    if (code < next) {
      emit = code;
      if (code >= 256 && code < 258) {
        out.error = "Invalid code";
        break;
      }
    } else if (code == next && previous >= 0) {
      emit = -1;  // the previous string plus its own first byte
    } else {
      out.error = "Invalid code";
      break;
    }
    // Write the string of `emit` (or the KwKwK case).
    const int base = emit >= 0 ? emit : previous;
    const std::size_t n = length[base];
    for (std::size_t k = n, c = static_cast<std::size_t>(base); k > 0; --k) {
      scratch[k - 1] = suffix[c];
      c = prefix[c];
    }
    step.insert(step.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    if (emit < 0) step.push_back(first[previous]);
    if (previous >= 0 && next < kMaxCodes) {
      prefix[next] = static_cast<std::uint16_t>(previous);
      suffix[next] = emit >= 0 ? first[emit] : first[previous];
      first[next] = first[previous];
      length[next] = static_cast<std::uint16_t>(std::min<int>(length[previous] + 1, 0xFFFF));
      ++next;
    }
    previous = emit >= 0 ? emit : next - 1;
    const int switch_at = early_change ? (1 << width) - 1 : (1 << width);
    if (next >= switch_at && width < 12) ++width;
    if (step.size() >= kLzwStep) flush();
    if (out.output.size() + step.size() >= cap) {
      flush();
      if (out.output.size() >= cap && cap != kMaxSize) {
        out.error = "decompression output exceeded limit";
        break;
      }
    }
  }
  flush();
  return out;
}

// ---- Brotli -------------------------------------------------------------------------

std::expected<Bytes, CorvaneError> decode_brotli(ByteView input, std::optional<std::size_t> limit) {
  const std::size_t cap = read_cap(limit);
  Bytes output;
  output.reserve(std::min(initial_capacity(input.size(), limit), cap));
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::unexpected(CorvaneError::invalid_stream("Brotli decompression failed: out of memory"));
  const std::uint8_t* next_in = input.data();
  std::size_t avail_in = input.size();
  std::uint8_t buffer[4096];
  std::optional<std::string> error;
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof(buffer);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t produced = sizeof(buffer) - avail_out;
    const std::size_t room = cap - output.size();
    output.insert(output.end(), buffer, buffer + std::min(produced, room));
    if (produced >= room && produced > 0) break;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      error = "Unexpected EOF";
      break;
    }
    error = "Invalid Data";
    break;
  }
  BrotliDecoderDestroyInstance(state);
  if (error) return std::unexpected(CorvaneError::invalid_stream("Brotli decompression failed: " + *error));
  return output;
}

// ---- ASCII85, ASCIIHex, RunLength ----------------------------------------------------------

bool ascii_space(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

CorvaneError ascii85_error(std::string_view text) {
  return CorvaneError::decompress({CorvaneDecompressError::Kind::Ascii85, text, 0});
}

std::expected<Bytes, CorvaneError> decode_ascii85(ByteView input, std::optional<std::size_t> limit) {
  ByteView data = input;
  if (data.size() >= 2 && data[data.size() - 2] == '~' && data[data.size() - 1] == '>') {
    data = data.first(data.size() - 2);
  } else {
    warn("ASCII85 stream is missing its EOD marker");
  }
  Bytes out;
  std::uint64_t group = 0;
  int count = 0;
  for (std::uint8_t c : data) {
    if (limit && out.size() > *limit) return std::unexpected(over_limit(limit));
    if (ascii_space(c)) continue;
    if (c == 'z') {
      if (count != 0) return std::unexpected(ascii85_error("z character is not allowed in the middle of a group"));
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') break;
    group = group * 85 + (c - '!');
    if (++count == 5) {
      if (group > 0xFFFFFFFFull) return std::unexpected(ascii85_error("group value out of range"));
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(group >> s));
      group = 0;
      count = 0;
    }
  }
  if (count > 0) {
    const int n = count;
    for (; count < 5; ++count) group = group * 85 + 84;
    if (group > 0xFFFFFFFFull) return std::unexpected(ascii85_error("group value out of range"));
    for (int k = 0; k < n - 1; ++k) out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * k)));
  }
  return out;
}

std::expected<Bytes, CorvaneError> decode_ascii_hex(ByteView input, std::optional<std::size_t> limit) {
  Bytes out;
  int pending = -1;
  for (std::uint8_t c : input) {
    if (ascii_space(c)) continue;
    if (c == '>') break;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0)
      return std::unexpected(
          CorvaneError::decompress({CorvaneDecompressError::Kind::AsciiHex, "invalid hexadecimal character", 0}));
    if (limit && out.size() > *limit) return std::unexpected(over_limit(limit));
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
      pending = -1;
    }
  }
  if (pending >= 0) out.push_back(static_cast<std::uint8_t>(pending << 4));
  return out;
}

std::expected<Bytes, CorvaneError> decode_run_length(ByteView input, std::optional<std::size_t> limit) {
  Bytes out;
  std::size_t i = 0;
  while (i < input.size()) {
    if (limit && out.size() > *limit) return std::unexpected(over_limit(limit));
    const std::uint8_t l = input[i++];
    if (l == 128) break;
    if (l < 128) {
      const std::size_t n = std::min<std::size_t>(l + 1u, input.size() - i);
      out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                 input.begin() + static_cast<std::ptrdiff_t>(i + n));
      i += n;
    } else {
      if (i >= input.size()) break;
      out.insert(out.end(), 257u - l, input[i++]);
    }
  }
  return out;
}

// ---- Predictors ------------------------------------------------------------------------

std::int64_t parm(const CorvaneDictionary* parms, std::string_view key, std::int64_t fallback) {
  if (!parms) return fallback;
  auto* v = parms->find(key);
  auto* i = v ? v->as_integer() : nullptr;
  if (!i) return fallback;
  return *i < 1 ? 1 : *i;
}

CorvaneError predictor_error(std::string_view text) {
  return CorvaneError::decompress({CorvaneDecompressError::Kind::Predictor, text, 0});
}

std::expected<Bytes, CorvaneError> tiff_predictor(Bytes data, std::uint64_t columns, std::uint64_t colors,
                                                  std::uint64_t bpc) {
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    return std::unexpected(predictor_error("TIFF Predictor 2 supports only 1-, 2-, 4-, 8- or 16-bit components"));
  if (data.empty()) return data;
  if (bpc == 8 || bpc == 16) {
    const std::uint64_t samples = support::saturating_mul(columns, colors);
    const std::uint64_t row64 = bpc == 8 ? samples : support::saturating_mul<std::uint64_t>(samples, 2);
    const std::size_t row = static_cast<std::size_t>(std::min<std::uint64_t>(row64, data.size()));
    for (std::size_t start = 0; start < data.size(); start += row) {
      const std::size_t len = std::min(row, data.size() - start);
      std::uint8_t* r = data.data() + start;
      if (bpc == 8) {
        for (std::uint64_t j = colors; j < len; ++j) r[j] = static_cast<std::uint8_t>(r[j] + r[j - colors]);
      } else {
        const std::size_t n = len / 2;
        for (std::uint64_t s = colors; s < n; ++s) {
          const std::uint16_t prev = static_cast<std::uint16_t>((r[2 * (s - colors)] << 8) | r[2 * (s - colors) + 1]);
          const std::uint16_t cur = static_cast<std::uint16_t>((r[2 * s] << 8) | r[2 * s + 1]);
          const std::uint16_t v = static_cast<std::uint16_t>(prev + cur);
          r[2 * s] = static_cast<std::uint8_t>(v >> 8);
          r[2 * s + 1] = static_cast<std::uint8_t>(v);
        }
      }
      if (len < row) break;
    }
    return data;
  }
  auto samples = support::checked_mul(columns, colors);
  auto bits = samples ? support::checked_mul(*samples, bpc) : std::nullopt;
  if (!bits) return std::unexpected(predictor_error("predictor row size overflows"));
  const std::uint64_t row64 = *bits / 8 + (*bits % 8 != 0);
  const std::size_t row = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(row64, 1), data.size()));
  const unsigned mask = (1u << bpc) - 1;
  std::vector<unsigned> running;
  for (std::size_t start = 0; start < data.size(); start += row) {
    const std::size_t len = std::min(row, data.size() - start);
    std::uint8_t* r = data.data() + start;
    const std::uint64_t count = std::min<std::uint64_t>(*samples, (static_cast<std::uint64_t>(len) * 8) / bpc);
    running.assign(static_cast<std::size_t>(std::min<std::uint64_t>(colors, count)), 0);
    for (std::uint64_t s = 0; s < count; ++s) {
      const std::uint64_t bit = s * bpc;
      const std::size_t byte = static_cast<std::size_t>(bit / 8);
      const unsigned shift = static_cast<unsigned>(8 - bpc - bit % 8);
      const unsigned sample = (r[byte] >> shift) & mask;
      unsigned& run = running[static_cast<std::size_t>(s % colors)];
      run = (run + sample) & mask;
      r[byte] = static_cast<std::uint8_t>((r[byte] & ~(mask << shift)) | (run << shift));
    }
    if (len < row) break;
  }
  return data;
}

CorvaneError io_error(CorvaneIoError::Kind kind, std::string text) {
  return CorvaneError::io({kind, std::move(text)});
}

std::uint64_t ceil_bytes(std::uint64_t bits) { return support::saturating_add<std::uint64_t>(bits, 7) / 8; }

}  // namespace

void corvane_png_unfilter_row(std::uint8_t type, std::size_t bpp, ByteView prev, std::span<std::uint8_t> cur) {
  const std::size_t n = cur.size();
  switch (type) {
    case 1:
      for (std::size_t i = bpp; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? cur[i - bpp] : 0;
        cur[i] = static_cast<std::uint8_t>(cur[i] + ((left + prev[i]) >> 1));
      }
      break;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        cur[i] = static_cast<std::uint8_t>(cur[i] + pred);
      }
      break;
    default: break;
  }
}

std::expected<Bytes, CorvaneError> corvane_png_predictor_decode(ByteView data, std::size_t bpp, std::size_t row_len) {
  if (data.empty()) return Bytes{};
  if (row_len >= data.size())
    return std::unexpected(io_error(CorvaneIoError::Kind::InvalidData, "PNG predictor row is longer than the data"));
  Bytes out;
  out.reserve(data.size());
  Bytes prev(row_len, 0), cur(row_len, 0);
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::uint8_t type = data[pos++];
    if (data.size() - pos < row_len)
      return std::unexpected(io_error(CorvaneIoError::Kind::UnexpectedEof, "failed to fill whole buffer"));
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), row_len, cur.begin());
    pos += row_len;
    if (type > 4)
      return std::unexpected(io_error(CorvaneIoError::Kind::InvalidData, fmt::format("invalid PNG filter type ({})", type)));
    corvane_png_unfilter_row(type, bpp, prev, cur);
    out.insert(out.end(), cur.begin(), cur.end());
    std::swap(prev, cur);
  }
  return out;
}

std::expected<Bytes, CorvaneError> corvane_apply_predictor(Bytes data, const CorvaneDictionary* parms) {
  if (!parms) return data;
  auto* p = parms->find("Predictor");
  auto* predictor = p ? p->as_integer() : nullptr;
  if (!predictor) return data;
  const auto columns = static_cast<std::uint64_t>(parm(parms, "Columns", 1));
  const auto colors = static_cast<std::uint64_t>(parm(parms, "Colors", 1));
  const auto bpc = static_cast<std::uint64_t>(parm(parms, "BitsPerComponent", 8));
  if (*predictor == 2) return tiff_predictor(std::move(data), columns, colors, bpc);
  if (*predictor >= 10 && *predictor <= 15) {
    const std::uint64_t bpp = ceil_bytes(support::saturating_mul(colors, bpc));
    const std::uint64_t row = ceil_bytes(support::saturating_mul(support::saturating_mul(columns, colors), bpc));
    return corvane_png_predictor_decode(data, static_cast<std::size_t>(std::min<std::uint64_t>(bpp, kMaxSize)),
                                        static_cast<std::size_t>(std::min<std::uint64_t>(row, kMaxSize)));
  }
  return data;
}

std::expected<std::vector<std::string>, CorvaneError> corvane_stream_filters(const CorvaneStream& stream) {
  auto filter = corvane_dict_get(stream.dict, "Filter");
  if (!filter) return std::unexpected(filter.error());
  const CorvaneObject& f = **filter;
  if (auto* n = f.as_name()) return std::vector<std::string>{n->bytes};
  if (auto* a = f.as_array()) {
    std::vector<std::string> names;
    for (const auto& item : *a) {
      auto* n = item.as_name();
      if (!n) return std::unexpected(CorvaneError::object_type("Name", item.type_name()));
      names.push_back(n->bytes);
    }
    return names;
  }
  return std::unexpected(CorvaneError::object_type("Name or Array", f.type_name()));
}

void CorvaneByteBudget::charge(std::uint64_t n) {
  std::uint64_t left = remaining_.load(std::memory_order_relaxed);
  while (!remaining_.compare_exchange_weak(left, left - std::min(n, left), std::memory_order_relaxed)) {
  }
}

bool CorvaneByteBudget::draw(std::uint64_t n) {
  std::uint64_t left = remaining_.load(std::memory_order_relaxed);
  do {
    if (left < n) return false;
  } while (!remaining_.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
  return true;
}

namespace {

// The raw bytes a Flate or LZW step must produce so that its predictor can
// give `keep` bytes: whole PNG rows with their tag bytes.
std::size_t raw_bytes_for(std::size_t keep, const CorvaneDictionary* parms) {
  if (!parms) return keep;
  auto* p = parms->find("Predictor");
  auto* predictor = p ? p->as_integer() : nullptr;
  if (!predictor || *predictor < 10 || *predictor > 15) return keep;
  const auto columns = static_cast<std::uint64_t>(parm(parms, "Columns", 1));
  const auto colors = static_cast<std::uint64_t>(parm(parms, "Colors", 1));
  const auto bpc = static_cast<std::uint64_t>(parm(parms, "BitsPerComponent", 8));
  const std::uint64_t row = std::max<std::uint64_t>(
      1, ceil_bytes(support::saturating_mul(support::saturating_mul(columns, colors), bpc)));
  const std::uint64_t rows = keep / row + (keep % row != 0);
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(support::saturating_mul(rows, support::saturating_add<std::uint64_t>(row, 1)), kMaxSize));
}

}  // namespace

std::expected<Bytes, CorvaneError> corvane_decode_stream(const CorvaneStream& stream,
                                                         const CorvaneDecodeOptions& options) {
  const CorvaneDictionary* parms = nullptr;
  if (auto* p = stream.dict.find("DecodeParms")) parms = p->as_dict();
  // The limit of one step: the caller's, lowered to what the budget has left.
  const auto step_limit = [&]() -> std::optional<std::size_t> {
    if (!options.budget) return options.limit;
    const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(options.budget->remaining(), kMaxSize));
    return options.limit ? std::min(*options.limit, left) : left;
  };
  // Takes a step's output from the budget; a step over its limit has still
  // used what it produced.
  const auto drawn = [&](const Bytes& output, std::optional<std::size_t> limit) -> std::expected<void, CorvaneError> {
    if (options.budget) options.budget->record(output.size());
    const bool over = limit && output.size() > *limit;
    if (!over && (!options.budget || options.budget->draw(output.size()))) return {};
    if (options.budget) options.budget->charge(output.size());
    return std::unexpected(over_limit(limit));
  };
  auto filters = corvane_stream_filters(stream);
  if (!filters || filters->empty()) {
    if (options.limit && stream.content.size() > *options.limit) return std::unexpected(over_limit(options.limit));
    Bytes data = stream.content;
    if (options.keep && data.size() > *options.keep) data.resize(*options.keep);
    return data;
  }
  Bytes data = stream.content;
  for (std::size_t step = 0; step < filters->size(); ++step) {
    const std::string& name = (*filters)[step];
    const std::optional<std::size_t> limit = step_limit();
    // The last step of a caller that wants only some bytes produces no more
    // than those (its own raw rows when a predictor follows).
    std::optional<std::size_t> keep;
    if (options.keep && step + 1 == filters->size()) {
      keep = (name == "FlateDecode" || name == "LZWDecode") ? raw_bytes_for(*options.keep, parms) : *options.keep;
      if (limit && *keep > *limit) keep.reset();
    }
    const std::optional<std::size_t> produce = keep ? keep : limit;
    std::expected<Bytes, CorvaneError> next = std::unexpected(CorvaneError::unimplemented("decompression algorithms"));
    if (name == "FlateDecode" || name == "LZWDecode") {
      if (name == "FlateDecode") {
        next = decode_flate(data, produce);
      } else {
        bool early = true;
        if (parms)
          if (auto* e = parms->find("EarlyChange"))
            if (auto* i = e->as_integer()) early = *i != 0;
        LzwOutcome lzw = decode_lzw(data, early, read_cap(produce));
        if (lzw.error && !(keep && lzw.output.size() > *keep)) warn(*lzw.error);
        next = std::move(lzw.output);
      }
      if (next) {
        if (keep && next->size() > *keep) next->resize(*keep);
        if (auto ok = drawn(*next, limit); !ok) return std::unexpected(ok.error());
        next = corvane_apply_predictor(std::move(*next), parms);
      }
    } else if (name == "BrotliDecode") {
      next = decode_brotli(data, produce);
    } else if (name == "ASCII85Decode") {
      next = decode_ascii85(data, limit);
    } else if (name == "ASCIIHexDecode") {
      next = decode_ascii_hex(data, limit);
    } else if (name == "RunLengthDecode") {
      next = decode_run_length(data, limit);
    }
    if (!next) return std::unexpected(next.error());
    if (keep && next->size() > *keep) next->resize(*keep);
    if (name != "FlateDecode" && name != "LZWDecode") {
      if (auto ok = drawn(*next, limit); !ok) return std::unexpected(ok.error());
    } else if (limit && next->size() > *limit) {
      return std::unexpected(over_limit(limit));
    }
    data = std::move(*next);
  }
  if (options.keep && data.size() > *options.keep) data.resize(*options.keep);
  return data;
}

std::expected<Bytes, CorvaneError> corvane_decompress_stream(const CorvaneStream& stream,
                                                             std::optional<std::size_t> limit) {
  return corvane_decode_stream(stream, CorvaneDecodeOptions{.limit = limit});
}

std::expected<Bytes, CorvaneError> corvane_decompressed_content(const CorvaneStream& stream) {
  auto filters = corvane_stream_filters(stream);
  if (!filters || filters->empty()) return stream.content;
  return corvane_decompress_stream(stream, std::nullopt);
}

std::expected<Bytes, CorvaneError> corvane_decompressed_content_limited(const CorvaneStream& stream,
                                                                       std::size_t limit) {
  auto filters = corvane_stream_filters(stream);
  if (!filters || filters->empty()) {
    if (stream.content.size() > limit) return std::unexpected(CorvaneError::memory_limit(limit));
    return stream.content;
  }
  return corvane_decompress_stream(stream, limit);
}

void corvane_set_stream_content(CorvaneStream& stream, Bytes content) {
  stream.dict.set("Length", CorvaneObject::integer(static_cast<std::int64_t>(content.size())));
  stream.content = std::move(content);
}

namespace {
std::expected<void, CorvaneError> decompress_in_place(CorvaneStream& stream, std::optional<std::size_t> limit) {
  auto decoded = corvane_decompress_stream(stream, limit);
  if (!decoded) return std::unexpected(decoded.error());
  stream.dict.remove("DecodeParms");
  stream.dict.remove("Filter");
  corvane_set_stream_content(stream, std::move(*decoded));
  return {};
}
}  // namespace

std::expected<void, CorvaneError> corvane_decompress_in_place(CorvaneStream& stream) {
  return decompress_in_place(stream, std::nullopt);
}
std::expected<void, CorvaneError> corvane_decompress_in_place_limited(CorvaneStream& stream, std::size_t limit) {
  return decompress_in_place(stream, limit);
}

}  // namespace sarnitex::corvane
