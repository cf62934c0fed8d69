#pragma once
// The image cache: decoded images and masks shared by every interpretation
// of a document, under a key naming the image dictionary and the stored
// data, within a 64 MiB cost budget (pixel bytes plus each entry's own
// overhead; the whole table is cleared when a new entry would pass it).
// Failed decodes are remembered with the warnings they sent, and replayed.
// The lock is held only to look up and store: decoding happens outside it,
// and values are immutable and shared, never copied under the lock.
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "maldrin_interpret/image_xobject.hpp"

namespace sarnitex::maldrin_interpret {

inline constexpr std::uint64_t kImageCacheBudget = std::uint64_t{64} << 20;

struct ImageCacheKey {
  std::uint8_t kind = 0;  // 0 colour image, 1 mask
  std::uint64_t source_start = 0;
  std::uint64_t source_length = 0;
  CacheKey source_digest;
  CacheKey data_digest;  // XXH3-128 of the stored data
  std::optional<ms::SyntaxObjRef> object_ref;
  bool decode_as_mask = false;
  bool image_mask = false;
  bool interpolate = false;
  bool inline_image = false;
  std::optional<CacheKey> color_space_key;
  std::optional<CacheKey> named_space_key;
  SizeHint size_hint;
  std::uint8_t variant = 0;
  SizeHint target_size;

  // Nothing for an image drawn through a transfer function.
  static std::optional<ImageCacheKey> create(const ImageXObject& image, std::uint8_t variant, std::uint8_t kind,
                                             const SizeHint& hint);
  bool operator==(const ImageCacheKey&) const = default;
};

struct ImageCacheKeyHash {
  std::size_t operator()(const ImageCacheKey& k) const;
};

using SharedDecodedImage = std::shared_ptr<const DecodedImage>;
using SharedMaskImage = std::shared_ptr<const MaskImage>;

// Warning flags of a negative entry: bit 0 kind 0, bit 1 kind 1, bit 2 kind
// 2, bit 3 kind 3, bit 4 kind 5, bit 5 kind 4; bit 7 the mask-skipped flag.
std::uint8_t warning_flag_bit(std::uint8_t kind);
inline constexpr std::uint8_t kFlagMaskSkipped = 0x80;

class ImageCache {
 public:
  struct Negative {
    std::uint8_t flags = 0;
  };
  using Entry = std::variant<SharedDecodedImage, SharedMaskImage, Negative>;

  void insert(const ImageCacheKey& key, Entry entry);
  void clear();

  std::size_t entry_count() const;
  std::uint64_t total_cost() const;
  std::uint64_t decodes() const;
  std::uint64_t mask_decodes() const;
  bool poisoned() const;
  // For tests: the next fill of the table throws while the lock is held.
  void poison_for_testing();

  // What an entry counts against the budget.
  static std::uint64_t cost(const Entry& entry);

  // The 128-bit digest of an image's stored data. Data lying in the
  // document's file is hashed once: later draws of the same stream find
  // its digest under the file buffer, offset and length.
  CacheKey stored_data_digest(const ImageXObject& image);

 private:
  friend struct ImageCacheAccess;
  struct DigestPlace {
    const support::Bytes* file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const DigestPlace&) const = default;
  };
  struct DigestPlaceHash {
    std::size_t operator()(const DigestPlace& p) const;
  };
  struct KnownDigest {
    // Proves the buffer at `file` is still the one that was hashed.
    std::weak_ptr<const support::Bytes> file;
    CacheKey digest;
  };
  static constexpr std::size_t kMaxKnownDigests = 4096;
  std::mutex digest_mutex_;
  std::unordered_map<DigestPlace, KnownDigest, DigestPlaceHash> digests_;

  mutable std::mutex mutex_;
  std::unordered_map<ImageCacheKey, Entry, ImageCacheKeyHash> entries_;
  std::uint64_t total_cost_ = 0;
  std::uint64_t decodes_ = 0;
  std::uint64_t mask_decodes_ = 0;
  bool poisoned_ = false;
  bool poison_next_ = false;
};

// A warning sink that records the kinds it passes on.
SharedWarningSink warning_recorder(SharedWarningSink inner, std::shared_ptr<std::atomic<std::uint8_t>> flags);

SharedDecodedImage decode_image_cached(const ImageXObject& image, const SizeHint& hint);
SharedMaskImage decode_stencil_cached(const ImageXObject& image, const SizeHint& hint);
// The mask at size `c` through the cache, then reduced to `t`.
SharedMaskImage decode_mask_scaled_cached(const ImageXObject& mask, std::pair<std::uint32_t, std::uint32_t> c,
                                          std::pair<std::uint32_t, std::uint32_t> t, const SizeHint& hint,
                                          SharedWarningSink sink);
// The mask reduced to `t` under its own key, made on a miss by `make`.
SharedMaskImage mask_cached_at(const ImageXObject& mask, std::pair<std::uint32_t, std::uint32_t> t,
                               const SizeHint& hint,
                               const std::function<std::optional<MaskImage>(const ImageXObject&)>& make);

}  // namespace sarnitex::maldrin_interpret
