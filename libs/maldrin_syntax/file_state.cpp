#include "maldrin_syntax/file_state.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/reader.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_syntax {

std::optional<std::uint64_t> maldrin_find_endstream(support::ByteView data, std::uint64_t from) {
  // memchr for the first byte, then a compare: unlike memmem this never
  // looks past a candidate, which keeps the sanitizers' checks linear too.
  constexpr std::string_view kEndstream = "endstream";
  const std::uint8_t* first = data.data();
  const std::uint8_t* last = first + data.size();
  const std::uint8_t* at = first + std::min<std::uint64_t>(from, data.size());
  while (static_cast<std::size_t>(last - at) >= kEndstream.size()) {
    const void* hit = std::memchr(at, kEndstream[0], static_cast<std::size_t>(last - at) - (kEndstream.size() - 1));
    if (!hit) break;
    const auto* found = static_cast<const std::uint8_t*>(hit);
    const std::uint8_t* after = found + kEndstream.size();
    if (std::memcmp(found, kEndstream.data(), kEndstream.size()) != 0) {
      at = found + 1;
      continue;
    }
    if (after == last || !is_regular(*after)) return static_cast<std::uint64_t>(found - first);
    at = after;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SyntaxEndstreamIndex::next(std::uint64_t from) const {
  std::call_once(once_, [this] {
    builds_.fetch_add(1, std::memory_order_relaxed);
    for (auto at = maldrin_find_endstream(file_, 0); at; at = maldrin_find_endstream(file_, *at + 9))
      positions_.push_back(*at);
  });
  lookups_.fetch_add(1, std::memory_order_relaxed);
  auto it = std::lower_bound(positions_.begin(), positions_.end(), from);
  if (it == positions_.end()) return std::nullopt;
  return *it;
}

std::uint64_t SyntaxDecodeBudget::allowance(std::uint64_t cap) {
  const std::uint64_t left = left_.load(std::memory_order_relaxed);
  if (left == 0) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  return std::min(cap, left);
}

void SyntaxDecodeBudget::charge(std::uint64_t produced) {
  std::uint64_t left = left_.load(std::memory_order_relaxed);
  while (!left_.compare_exchange_weak(left, left - std::min(left, produced), std::memory_order_relaxed)) {
  }
}

namespace {

std::uint64_t scaled(std::uint64_t size, std::uint64_t per_byte, std::uint64_t floor) {
  return std::max(floor, support::saturating_mul(size, per_byte));
}

}  // namespace

SyntaxFileState::SyntaxFileState(support::SharedBytes file)
    : file_(std::move(file)),
      endstreams_(file_.view()),
      decode_(scaled(file_.size(), kDecodeBudgetPerByte, kDecodeBudgetFloor)) {}

std::uint64_t SyntaxFileState::repair_budget() const {
  return scaled(file_.size(), kRepairBudgetPerByte, kRepairBudgetFloor);
}

SharedFileState maldrin_file_state(const support::SharedBytes& file, SharedFileState given) {
  if (given && given->endstreams().covers(file.view())) return given;
  return std::make_shared<SyntaxFileState>(file);
}

std::optional<support::Bytes> maldrin_budgeted_stream_data(const SyntaxStream& stream, SyntaxDecodeBudget& budget,
                                                           std::uint64_t cap) {
  const std::uint64_t limit = budget.allowance(cap);
  if (limit == 0) return std::nullopt;
  std::uint64_t produced = 0;
  auto decoded = maldrin_decode_stream(stream, maldrin_stream_filters(stream), ImageDecodeParams{}, limit, &produced);
  if (!decoded) {
    budget.charge(produced);
    return std::nullopt;
  }
  support::Bytes bytes = std::move(decoded->bytes).take();
  budget.charge(std::max<std::uint64_t>(produced, bytes.size()));  // data without filters is copied too
  return bytes;
}

}  // namespace sarnitex::maldrin_syntax
