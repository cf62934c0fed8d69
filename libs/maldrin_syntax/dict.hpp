#pragma once
// Lazy dictionaries. Reading a dictionary delimits it and records where each
// key's value starts; values are parsed only when somebody asks for them
// (the typed getters, defined in resolve.hpp).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/resolved.hpp"
#include "maldrin_syntax/small_vec.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;
class SyntaxName;

struct SyntaxKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  std::size_t operator()(const SmallBytes& b) const { return (*this)(as_string_view(b)); }
};
struct SyntaxKeyEq {
  using is_transparent = void;
  static std::string_view sv(std::string_view s) { return s; }
  static std::string_view sv(const SmallBytes& b) { return as_string_view(b); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return sv(a) == sv(b);
  }
};

// Decoded key bytes (without "/") to the offset of the value from the
// dictionary's first byte. One entry per key: the last occurrence wins.
class SyntaxKeyIndex {
 public:
  SyntaxKeyIndex() { map_.reserve(14); }
  // A key already present keeps its stored bytes and takes the new offset.
  void insert(const SmallBytes& key, std::uint64_t offset);
  std::optional<std::uint64_t> find(std::string_view key) const;
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

 private:
  std::unordered_map<SmallBytes, std::uint64_t, SyntaxKeyHash, SyntaxKeyEq> map_;
};

// A once-cell holding a key index: filled at most once, read without locks
// afterwards. Concurrent first users wait for the one build; a build that
// throws leaves the cell empty for the next caller.
class SyntaxKeyIndexCell {
 public:
  SyntaxKeyIndexCell() = default;
  explicit SyntaxKeyIndexCell(SyntaxKeyIndex filled);
  SyntaxKeyIndexCell(const SyntaxKeyIndexCell&) = delete;
  SyntaxKeyIndexCell& operator=(const SyntaxKeyIndexCell&) = delete;

  // The index, or null while the cell is empty.
  const SyntaxKeyIndex* get() const { return ready_.load(std::memory_order_acquire); }
  // The index, built by `build` when the cell is empty. Null only when the
  // calling thread is itself in the middle of building this cell (a nested
  // lookup sees no keys rather than waiting on itself).
  const SyntaxKeyIndex* get_or_build(const std::function<SyntaxKeyIndex()>& build);

 private:
  std::atomic<const SyntaxKeyIndex*> ready_{nullptr};
  std::unique_ptr<SyntaxKeyIndex> index_;
  std::mutex mutex_;
  std::condition_variable built_;
  std::optional<std::thread::id> builder_;
};

struct SyntaxDictRecord {
  SyntaxContext context;
  ByteView bytes;  // "<<" through ">>", or an inline image's first key through "ID"
  std::shared_ptr<SyntaxKeyIndexCell> key_index;
  bool inline_image = false;
};

// One entry of a dictionary in the order written: the key (escapes
// decoded) and the offset of its value from the dictionary's first byte.
struct SyntaxDictEntry {
  SmallBytes key;
  std::uint64_t offset = 0;
};

// A lazy dictionary handle: empty, or a shared record.
class SyntaxDict {
 public:
  SyntaxDict() = default;
  explicit SyntaxDict(std::shared_ptr<const SyntaxDictRecord> record) : record_(std::move(record)) {}

  bool empty() const { return record_ == nullptr; }
  const SyntaxDictRecord* record() const { return record_.get(); }
  ByteView bytes() const { return record_ ? record_->bytes : ByteView{}; }
  const SyntaxContext& context() const;

  // Fills the record's key index when its cell is still empty.
  void build_key_index_once() const;
  std::optional<std::uint64_t> find_key(std::string_view key) const;
  bool contains_key(std::string_view key) const;
  // Every entry in the order written (a repeated key once per occurrence),
  // as far as the key scan reaches.
  std::vector<SyntaxDictEntry> entries() const;
  // The entry at `offset` (from entries()) as kind T, references followed.
  template <class T>
  std::optional<T> get_at(std::uint64_t offset) const;

  // The entry as a value of kind T, references followed (at most 33).
  template <class T>
  std::optional<T> get(std::string_view key) const;
  // The name form: the key as a name the caller holds.
  template <class T>
  std::optional<T> get(SyntaxName key) const;
  // The entry as written: a value of kind T, a reference, or nothing.
  template <class T>
  Resolved<T> get_unresolved(std::string_view key) const;

  // Raw bytes equal (an empty dictionary has none).
  bool equals(const SyntaxDict& other) const;

 private:
  std::shared_ptr<const SyntaxDictRecord> record_;
};

// How many key indexes have been built on first lookup in this process
// (for tests of the once-only build).
std::uint64_t key_index_builds_for_testing();

}  // namespace sarnitex::maldrin_syntax
