#pragma once
// Per-document state of the object-stream path: the member tables of object
// streams (SyntaxObjectCache), the re-entrant resolver lock that admits one
// thread at a time to the slow steps of resolution, and the store of
// decoded object-stream data.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "maldrin_syntax/context.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

// The member table of one object stream: per member, in header order, its
// object number and its absolute offset in the decoded data.
struct SyntaxObjectStreamOffsets {
  struct Member {
    std::uint32_t number = 0;
    std::uint64_t offset = 0;
    bool operator==(const Member&) const = default;
  };
  std::vector<Member> members;
};

using SharedOffsets = std::shared_ptr<const SyntaxObjectStreamOffsets>;

class SyntaxObjectCache {
 public:
  enum class State { Absent, Empty, Table };
  struct Lookup {
    State state = State::Absent;
    SharedOffsets table;
  };

  Lookup get(std::uint32_t number) const;
  // The first entry stored for a number wins; returns the table now stored
  // (null for the empty marker).
  SharedOffsets insert(std::uint32_t number, const SharedOffsets& table);

 private:
  mutable std::mutex mutex_;
  // A null table is the empty marker: the stream's header pairs failed.
  std::unordered_map<SyntaxObjRef, SharedOffsets, SyntaxObjRefHash> map_;
};

class SyntaxResolverLock;

// Holds one level of the resolver lock; destroying it releases that level,
// and marks the lock broken when that happens during exception unwinding.
class SyntaxResolverGuard {
 public:
  SyntaxResolverGuard(SyntaxResolverGuard&& o) noexcept : lock_(o.lock_), uncaught_(o.uncaught_) { o.lock_ = nullptr; }
  SyntaxResolverGuard(const SyntaxResolverGuard&) = delete;
  SyntaxResolverGuard& operator=(const SyntaxResolverGuard&) = delete;
  SyntaxResolverGuard& operator=(SyntaxResolverGuard&&) = delete;
  ~SyntaxResolverGuard() { release(); }
  void release();

 private:
  friend class SyntaxResolverLock;
  SyntaxResolverGuard(SyntaxResolverLock* lock, int uncaught) : lock_(lock), uncaught_(uncaught) {}
  SyntaxResolverLock* lock_;
  int uncaught_;
};

class SyntaxResolverLock {
 public:
  static constexpr std::size_t kMaxDepth = 64;

  // Refused (nothing) when the lock is broken, when 64 pairs are already in
  // progress on the owning thread, or when this pair is (a cycle). Waits
  // while another thread owns the lock at any depth.
  std::optional<SyntaxResolverGuard> acquire(std::uint32_t number, std::uint32_t generation);

  bool broken() const;
  std::size_t depth() const;

 private:
  friend class SyntaxResolverGuard;
  void release(bool unwinding);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<SyntaxObjRef> in_progress_;
  std::optional<std::thread::id> owner_;
  bool broken_ = false;
  std::uint32_t wakeups_ = 0;
};

std::optional<SyntaxResolverGuard> maldrin_resolver_lock_acquire(SyntaxResolverLock& lock, std::uint32_t number,
                                                                 std::uint32_t generation);
void maldrin_resolver_lock_release(SyntaxResolverGuard& guard);

// Slots of decoded object-stream data: numbered densely in order of first
// request, in 32 buckets (bucket k holds 2^k slots), each filled at most once
// and read without a lock once filled.
class SyntaxObjectStreamStore {
 public:
  struct Slot {
    std::atomic<bool> filled{false};
    std::optional<support::Bytes> bytes;
    std::optional<support::ByteView> view() const {
      if (!bytes) return std::nullopt;
      return support::ByteView(*bytes);
    }
  };
  static constexpr std::size_t kBuckets = 32;
  // The decoded object streams kept per document hold at most this many
  // bytes in all; a stream that would pass it reads as unavailable.
  static constexpr std::uint64_t kMaxStoredBytes = std::uint64_t{1} << 30;

  // The slot of (number, generation), made on first request; null for a
  // slot number beyond the buckets.
  Slot* slot_for(SyntaxObjRef id);
  // Counts `size` more stored bytes when the total stays within the cap.
  bool reserve(std::uint64_t size);
  std::uint64_t stored_bytes() const { return stored_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> stored_{0};
  std::mutex mutex_;
  std::unordered_map<SyntaxObjRef, std::uint64_t, SyntaxObjRefHash> index_;
  std::unique_ptr<Slot[]> buckets_[kBuckets];
  std::uint64_t next_ = 0;
};

}  // namespace sarnitex::maldrin_syntax
