#pragma once
// What every read of one file shares, from the first look at its
// cross-reference data to the last object resolved: the positions of its
// "endstream" keywords, found once, and the budget of bytes that decoding
// of cross-reference streams, object streams and the repair scan may
// produce in all. A hostile file therefore costs work and memory bounded by
// its size, whichever way it is read.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

class SyntaxStream;

// The first "endstream" in `data` that starts at or after `from` and ends
// the data or is followed by a byte that is not regular.
std::optional<std::uint64_t> maldrin_find_endstream(support::ByteView data, std::uint64_t from);

// The "endstream" keywords of a file that end the data or are followed by a
// byte that is not regular, in file order; collected on first use.
class SyntaxEndstreamIndex {
 public:
  explicit SyntaxEndstreamIndex(support::ByteView file) : file_(file) {}

  // Whether `data` is the file this index was made for.
  bool covers(support::ByteView data) const { return data.data() == file_.data() && data.size() == file_.size(); }
  // The first such keyword that starts at or after `from`.
  std::optional<std::uint64_t> next(std::uint64_t from) const;
  // How many times the file was searched (0 or 1), and how many searches
  // for the end of a stream's data the index answered.
  std::uint32_t builds() const { return builds_.load(std::memory_order_relaxed); }
  std::uint64_t lookups() const { return lookups_.load(std::memory_order_relaxed); }

 private:
  support::ByteView file_;
  mutable std::once_flag once_;
  mutable std::vector<std::uint64_t> positions_;
  mutable std::atomic<std::uint32_t> builds_{0};
  mutable std::atomic<std::uint64_t> lookups_{0};
};

// Bytes that decoding may still produce, shared by the threads reading one
// file. A decode is allowed what is left (up to its own cap) and charged
// what it produced, so threads decoding at the same time may overdraw it by
// at most one decode each; a spent budget refuses every later decode.
class SyntaxDecodeBudget {
 public:
  explicit SyntaxDecodeBudget(std::uint64_t total) : total_(total), left_(total) {}

  // The most a decode may produce now: `cap` or what is left, whichever is
  // less; 0 when the budget is spent (counted as a refusal).
  std::uint64_t allowance(std::uint64_t cap);
  // Charges what a decode produced, its intermediate filters included.
  void charge(std::uint64_t produced);

  std::uint64_t total() const { return total_; }
  std::uint64_t used() const { return total_ - left_.load(std::memory_order_relaxed); }
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t total_;
  std::atomic<std::uint64_t> left_;
  std::atomic<std::uint64_t> refused_{0};
};

// The decode budget of a file: a floor for small files, then a multiple of
// the size (ordinary object streams compress far less).
inline constexpr std::uint64_t kDecodeBudgetFloor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kDecodeBudgetPerByte = 16;
// What one repair scan may parse beyond its single pass: object bodies,
// dictionaries and trailer candidates followed from their start.
inline constexpr std::uint64_t kRepairBudgetFloor = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kRepairBudgetPerByte = 8;

class SyntaxFileState {
 public:
  explicit SyntaxFileState(support::SharedBytes file);
  SyntaxFileState(const SyntaxFileState&) = delete;
  SyntaxFileState& operator=(const SyntaxFileState&) = delete;

  const support::SharedBytes& file() const { return file_; }
  const SyntaxEndstreamIndex& endstreams() const { return endstreams_; }
  SyntaxDecodeBudget& decode_budget() { return decode_; }
  const SyntaxDecodeBudget& decode_budget() const { return decode_; }

  // The byte budget of one repair scan of this file.
  std::uint64_t repair_budget() const;
  // Counted by the repair scans: runs, and bytes parsed beyond the pass.
  void count_repair(std::uint64_t parsed) {
    repair_runs_.fetch_add(1, std::memory_order_relaxed);
    repair_parsed_.fetch_add(parsed, std::memory_order_relaxed);
  }
  std::uint32_t repair_runs() const { return repair_runs_.load(std::memory_order_relaxed); }
  std::uint64_t repair_parsed() const { return repair_parsed_.load(std::memory_order_relaxed); }

 private:
  support::SharedBytes file_;
  SyntaxEndstreamIndex endstreams_;
  SyntaxDecodeBudget decode_;
  std::atomic<std::uint32_t> repair_runs_{0};
  std::atomic<std::uint64_t> repair_parsed_{0};
};

using SharedFileState = std::shared_ptr<SyntaxFileState>;

// The state given, when it is for these bytes, or a new one.
SharedFileState maldrin_file_state(const support::SharedBytes& file, SharedFileState given = nullptr);

// A stream's data decrypted and decoded, each filter producing at most
// `cap` bytes and no more than `budget` allows; what every filter produced
// is charged, also when decoding fails. Nothing when the budget is spent or
// decoding fails.
std::optional<support::Bytes> maldrin_budgeted_stream_data(const SyntaxStream& stream, SyntaxDecodeBudget& budget,
                                                           std::uint64_t cap);

}  // namespace sarnitex::maldrin_syntax
