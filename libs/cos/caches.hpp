#pragma once
// The per-document caches and logs behind their locks, and the lock that
// is marked poisoned when its holder leaves by an exception. Internal to
// the object layer (and its tests).
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/document.hpp"
#include "cos/parser.hpp"

namespace sarnitex::cos::detail {

// A value behind a mutex. A holder that leaves by an exception marks it
// poisoned; later holders see the mark.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    explicit Lock(Guarded& g) : g_(g), lock_(g.mutex_), uncaught_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (std::uncaught_exceptions() > uncaught_) g_.poisoned_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool poisoned() const { return g_.poisoned_; }
    T& operator*() { return g_.value_; }
    T* operator->() { return &g_.value_; }

   private:
    Guarded& g_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

struct CachedLoad {
  std::expected<SharedObject, Error> result;
  std::uint64_t cost = 0;
  DependencyList dependencies;
};

struct ObjectCacheData {
  std::unordered_map<std::uint32_t, CachedLoad> entries;
  std::uint64_t total_cost = 0;
};
inline constexpr std::size_t kObjectCacheMaxEntries = 1024;
inline constexpr std::uint64_t kObjectCacheMaxCost = 32ull << 20;
struct ObjectCache : Guarded<ObjectCacheData> {};

struct ObjectStreamCacheData {
  std::unordered_map<std::uint32_t, std::shared_ptr<const ObjectStreamIndex>> entries;
  // The saturating sum of object_stream_cost over the entries.
  std::uint64_t total_cost = 0;
  // How often bulk loading (Document::object_bounded) found the container
  // of the object it asked for decoded anew.
  std::uint64_t bulk_decodes = 0;
};
inline constexpr std::size_t kObjectStreamCacheMaxEntries = 256;
inline constexpr std::uint64_t kObjectStreamCacheMaxCost = 32ull << 20;
struct ObjectStreamCache : Guarded<ObjectStreamCacheData> {};

struct LoadFailureData {
  std::map<std::uint32_t, std::pair<std::uint16_t, std::string>> entries;
  bool more = false;
};
inline constexpr std::size_t kMaxLoggedFailures = 100;
struct LoadFailureLog : Guarded<LoadFailureData> {};

struct SearchMissData {
  std::unordered_set<std::uint32_t> numbers;
};
struct SearchMissSet : Guarded<SearchMissData> {};

struct Jbig2GlobalsData {
  std::unordered_map<std::uint32_t, std::shared_ptr<const Bytes>> entries;
  std::uint64_t total = 0;
};
inline constexpr std::uint64_t kJbig2GlobalsCacheMax = 64ull << 20;
struct Jbig2GlobalsCache : Guarded<Jbig2GlobalsData> {};

// Positions where an object header "n g obj" may start, by object number;
// built once per source and consulted by the whole-file search instead of
// rescanning the file for every missing object.
class HeaderCandidates {
 public:
  // The ascending positions of candidates for `number`.
  std::pair<const std::uint64_t*, const std::uint64_t*> positions(ByteView source, std::uint32_t number);
  // The first candidate of any number after `position`; the source's size when none.
  std::uint64_t next_after(ByteView source, std::uint64_t position);

 private:
  void build(ByteView source);
  void ensure_built(ByteView source);
  std::mutex mutex_;
  std::atomic<bool> built_{false};
  std::vector<std::uint32_t> numbers_;    // sorted
  std::vector<std::uint64_t> positions_;  // parallel
  std::vector<std::uint64_t> ordered_;    // every candidate, ascending
};

struct SourceIndexes {
  EndstreamIndex endstream;
  HeaderCandidates headers;
};

// A new handle over the bytes with every shared member made empty.
Document make_handle(std::shared_ptr<const Bytes> source);

// Cost of an object-stream cache entry: 24 bytes per reserved member slot plus the decoded data.
std::uint64_t object_stream_cost(const ObjectStreamIndex& index);

}  // namespace sarnitex::cos::detail
