#include "filters/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sarnitex::filters {

namespace {

constexpr std::string_view kHex = "ASCIIHexDecode";
constexpr std::string_view kA85 = "ASCII85Decode";

constexpr bool is_white(std::uint8_t b) {
  return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

constexpr int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

StepResult decode_ascii_hex(ByteView input, std::uint64_t limit) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(input.size() / 2, limit)));
  int pending = -1;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::uint8_t b = input[i];
    if (is_white(b)) continue;
    if (b == '>') break;
    const int v = hex_value(b);
    if (v < 0) {
      return StepResult::partial(std::move(out),
                                 FilterError::corrupt(kHex, fmt::format("invalid character 0x{:02x} at offset {}", b, i)));
    }
    if (pending < 0) {
      pending = v;
      continue;
    }
    if (out.size() >= limit) return StepResult::failed(FilterError::limit_exceeded(limit));
    out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
    pending = -1;
  }
  if (pending >= 0) {
    if (out.size() >= limit) return StepResult::failed(FilterError::limit_exceeded(limit));
    out.push_back(static_cast<std::uint8_t>(pending * 16));
  }
  return StepResult::complete(std::move(out));
}

StepResult decode_ascii85(ByteView input, std::uint64_t limit) {
  std::size_t start = 0;
  while (start < input.size() && is_white(input[start])) ++start;
  if (input.size() - start >= 2 && input[start] == '<' && input[start + 1] == '~') start += 2;
  const ByteView data = input.subspan(start);

  Bytes out;
  const std::uint64_t n = data.size();
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(4 * (n / 5) + 4, limit)));
  std::uint64_t v = 0;
  int k = 0;
  auto push4 = [&](std::uint64_t value, int count) -> bool {
    if (out.size() + static_cast<std::uint64_t>(count) > limit) return false;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
    return true;
  };
  for (std::size_t pos = 0; pos < data.size(); ++pos) {
    const std::uint8_t b = data[pos];
    if (b >= '!' && b <= 'u') {
      v = v * 85 + (b - 33);
      if (++k == 5) {
        if (v >= (std::uint64_t{1} << 32))
          return StepResult::partial(std::move(out),
                                     FilterError::corrupt(kA85, fmt::format("group ending at {} exceeds 2^32", pos)));
        if (!push4(v, 4)) return StepResult::failed(FilterError::limit_exceeded(limit));
        v = 0;
        k = 0;
      }
    } else if (is_white(b)) {
      continue;
    } else if (b == 'z') {
      if (k != 0)
        return StepResult::partial(std::move(out),
                                   FilterError::corrupt(kA85, fmt::format("'z' inside a group at {}", pos)));
      if (!push4(0, 4)) return StepResult::failed(FilterError::limit_exceeded(limit));
    } else if (b == '~') {
      break;
    } else {
      return StepResult::partial(std::move(out),
                                 FilterError::corrupt(kA85, fmt::format("invalid character 0x{:02x} at {}", b, pos)));
    }
  }
  if (k == 1) return StepResult::partial(std::move(out), FilterError::corrupt(kA85, "final group has a single character"));
  if (k > 1) {
    for (int i = k; i < 5; ++i) v = v * 85 + 84;
    if (v >= (std::uint64_t{1} << 32))
      return StepResult::partial(std::move(out), FilterError::corrupt(kA85, "final group exceeds 2^32"));
    if (!push4(v, k - 1)) return StepResult::failed(FilterError::limit_exceeded(limit));
  }
  return StepResult::complete(std::move(out));
}

}  // namespace sarnitex::filters
