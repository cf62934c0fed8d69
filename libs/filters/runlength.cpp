#include "filters/runlength.hpp"

#include <algorithm>

#include "support/numeric.hpp"

namespace sarnitex::filters {

namespace {
constexpr std::string_view kRl = "RunLengthDecode";
}

StepResult decode_run_length(ByteView input, std::uint64_t limit) {
  Bytes out;
  if (input.empty()) return StepResult::complete(std::move(out));
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(support::saturating_mul<std::uint64_t>(2, input.size()), limit)));
  std::size_t p = 0;
  while (p < input.size()) {
    const std::uint8_t b = input[p];
    if (b == 128) break;
    if (b < 128) {
      const std::size_t want = std::size_t{b} + 1;
      const std::size_t have = std::min(want, input.size() - p - 1);
      if (out.size() + have > limit) return StepResult::failed(FilterError::limit_exceeded(limit));
      out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(p + 1),
                 input.begin() + static_cast<std::ptrdiff_t>(p + 1 + have));
      p += 1 + have;
      if (have < want) return StepResult::partial(std::move(out), FilterError::corrupt(kRl, "truncated literal run"));
    } else {
      if (p + 1 >= input.size())
        return StepResult::partial(std::move(out), FilterError::corrupt(kRl, "truncated repeat run"));
      const std::size_t count = 257 - std::size_t{b};
      if (out.size() + count > limit) return StepResult::failed(FilterError::limit_exceeded(limit));
      out.insert(out.end(), count, input[p + 1]);
      p += 2;
    }
  }
  return StepResult::complete(std::move(out));
}

}  // namespace sarnitex::filters
