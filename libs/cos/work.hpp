#pragma once
// The document-wide bounds on what reading a damaged or hostile file may
// cost, and the counters of what it did cost. A file of a few kilobytes can
// declare gigabytes of decoded data or make every repair parse run to the
// end of the file; these bounds keep the work a small multiple of the
// file's size. Shared by every copy of a handle.
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "cos/object.hpp"

namespace sarnitex::cos {

// Decodes a stream within `limit`, leniently as Stream::decoded does;
// nullopt when the output would pass the limit, so that a caller whose
// limit is a budget can tell that apart from damage.
std::expected<std::optional<Bytes>, Error> decode_within(const Stream& stream, std::uint64_t limit);

// Object streams decode, over a document's life, to at most this much plus
// kObjectStreamDecodeRatio times the file's size; a container counts once
// however often it is decoded again.
inline constexpr std::uint64_t kObjectStreamDecodeFloor = 16ull << 20;
inline constexpr std::uint64_t kObjectStreamDecodeRatio = 32;

class WorkLedger {
 public:
  explicit WorkLedger(std::uint64_t source_size)
      : object_stream_budget_(kObjectStreamDecodeFloor + kObjectStreamDecodeRatio * source_size) {}

  // Cross-reference stream data decoded by the chain reader (both passes).
  std::atomic<std::uint64_t> xref_bytes_decoded{0};
  // Object syntax that the rebuild from object headers and the whole-file
  // search handed to the parser: the span from each header they read to
  // the next header.
  std::atomic<std::uint64_t> repair_bytes_parsed{0};

  std::uint64_t object_stream_budget() const { return object_stream_budget_; }
  std::uint64_t object_stream_bytes_decoded() const {
    std::lock_guard lock(mutex_);
    return object_stream_spent_;
  }
  // The decode limit for container `number` under the caller's `limit`: the
  // limit itself for a container already charged, else what the budget has
  // left (at most the limit).
  std::uint64_t object_stream_allowance(std::uint32_t number, std::uint64_t limit) const {
    std::lock_guard lock(mutex_);
    if (charged_.contains(number)) return limit;
    const std::uint64_t left = object_stream_budget_ - object_stream_spent_;
    return left < limit ? left : limit;
  }
  // Charges the decoded bytes of a container once.
  void charge_object_stream(std::uint32_t number, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (!charged_.insert(number).second) return;
    const std::uint64_t left = object_stream_budget_ - object_stream_spent_;
    object_stream_spent_ += bytes < left ? bytes : left;
  }
  // A container decoded past what the budget had left: the budget is spent.
  void exhaust_object_streams() {
    std::lock_guard lock(mutex_);
    object_stream_spent_ = object_stream_budget_;
  }

 private:
  const std::uint64_t object_stream_budget_;
  mutable std::mutex mutex_;
  std::unordered_set<std::uint32_t> charged_;
  std::uint64_t object_stream_spent_ = 0;
};

}  // namespace sarnitex::cos
