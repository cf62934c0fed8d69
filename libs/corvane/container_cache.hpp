#pragma once
// The per-read cache of decoded object-stream containers (internal).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "corvane/object.hpp"

namespace sarnitex::corvane {

// Decoded object-stream containers of one read, so that resolving many
// compressed objects of one container decodes it once. An entry is reused
// only when replaying the ids its resolution added to the resolution set
// passes the same checks, so the results are those of a fresh resolution.
struct CorvaneContainerCache {
  static constexpr std::size_t kByteCap = 64 * 1024 * 1024;

  struct Entry {
    std::shared_ptr<const CorvaneDictionary> dict;
    std::shared_ptr<const Bytes> content;
    std::optional<CorvaneError> error;
    std::vector<CorvaneObjectId> added;  // ids the container's resolution added, in order
  };

  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<const Entry>> entries;
  std::size_t bytes = 0;
};

}  // namespace sarnitex::corvane
