#pragma once
// The per-document cache of large dictionaries: a dictionary of 1024 bytes
// or more read again at the same address reuses the first reading (its
// length and its key index) after a byte-for-byte comparison. At most 256
// entries and 8 MiB of copied bytes over the document's life.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

class SyntaxKeyIndexCell;

struct SyntaxDictCacheEntry {
  support::Bytes bytes;
  std::shared_ptr<SyntaxKeyIndexCell> key_index;
};

class SyntaxDictCache {
 public:
  static constexpr std::uint64_t kMinLength = 1024;
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::uint64_t kMaxStoredBytes = 8 * 1024 * 1024;

  struct Hit {
    std::uint64_t length;
    std::shared_ptr<SyntaxKeyIndexCell> key_index;
  };

  bool has_entries() const { return count_.load(std::memory_order_acquire) > 0; }
  // The entry stored for the address of `rest`'s first byte, when its bytes
  // are a prefix of `rest`.
  std::optional<Hit> lookup(support::ByteView rest) const;
  // Stores a copy of `bytes` under the address of their first byte when the
  // limits allow. Returns whether it was stored.
  bool store(support::ByteView bytes, const std::shared_ptr<SyntaxKeyIndexCell>& key_index);

  std::size_t size() const;
  std::uint64_t stored_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<const std::uint8_t*, std::shared_ptr<const SyntaxDictCacheEntry>> entries_;
  std::uint64_t stored_bytes_ = 0;
  std::atomic<std::size_t> count_{0};
};

}  // namespace sarnitex::maldrin_syntax
