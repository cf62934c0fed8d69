#pragma once
// The interpreter cache: one handle per document, copied into every
// interpretation made for it. Parsed colour spaces and ICC loads are kept in
// `objects` under a 128-bit digest of the object's source bytes, so
// identical objects share an entry wherever they are written.
#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "maldrin_syntax/object.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

namespace ms = sarnitex::maldrin_syntax;

struct CacheKey {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const { return static_cast<std::size_t>(k.lo ^ (k.hi * 0x9e3779b97f4a7c15ull)); }
};

// SipHash-1-3 with both keys zero and 128 bits of output, fed in pieces.
class SipHasher13 {
 public:
  SipHasher13();
  void write(support::ByteView bytes);
  void write_u64(std::uint64_t v);
  // The length as a 64-bit little-endian count, then the bytes.
  void write_counted(support::ByteView bytes);
  CacheKey finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint32_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

// The key of an object's source bytes: every null and every reference share
// the key of the empty input, so a caller never keys an unresolved object.
CacheKey cache_key(const ms::SyntaxObject& object);
// The key of a stream's dictionary bytes alone (what cache_key gives for a
// stream).
CacheKey cache_key_of_bytes(support::ByteView bytes);

// Loaded fonts, one set per interpreting thread (font/font.hpp).
struct FontCache;
// Decoded images and masks (image_cache.hpp).
class ImageCache;

class InterpreterCache {
 public:
  // A fetch: no answer when the key is absent; an empty answer for an
  // entry recorded without a value or holding another kind; else the value.
  template <class T>
  std::optional<std::optional<T>> get(const CacheKey& key) const {
    std::lock_guard lock(shared_->objects_mutex);
    auto it = shared_->objects.find(key);
    if (it == shared_->objects.end()) return std::nullopt;
    if (it->second.kind != std::type_index(typeid(T)) || !it->second.value.has_value())
      return std::optional<T>();
    return std::optional<T>(std::any_cast<const T&>(it->second.value));
  }

  // Stores an entry (a value of kind T, or none), replacing any earlier
  // entry under the key.
  template <class T>
  void insert(const CacheKey& key, const std::optional<T>& value) const {
    Entry e{std::type_index(typeid(T)), value ? std::any(*value) : std::any()};
    std::lock_guard lock(shared_->objects_mutex);
    shared_->objects.insert_or_assign(key, std::move(e));
  }

  std::size_t object_count() const {
    std::lock_guard lock(shared_->objects_mutex);
    return shared_->objects.size();
  }

  // Single-thread cells carried with the handle.
  std::shared_ptr<FontCache> fonts() const { return fonts_; }
  // The document's image cache, shared by every copy of the handle.
  std::shared_ptr<ImageCache> images() const { return shared_ ? shared_->images : nullptr; }
  std::shared_ptr<std::pair<std::uint64_t, std::uint64_t>> cell() const { return cell_; }
  bool flag = false;

 private:
  friend InterpreterCache new_interpreter_cache();
  struct Entry {
    std::type_index kind;
    std::any value;
  };
  struct Shared {
    mutable std::mutex objects_mutex;
    std::unordered_map<CacheKey, Entry, CacheKeyHash> objects;
    std::shared_ptr<ImageCache> images;
  };
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<FontCache> fonts_;
  std::shared_ptr<std::pair<std::uint64_t, std::uint64_t>> cell_;
};

InterpreterCache new_interpreter_cache();

}  // namespace sarnitex::maldrin_interpret
