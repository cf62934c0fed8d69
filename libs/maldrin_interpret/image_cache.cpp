#include "maldrin_interpret/image_cache.hpp"

#include <xxhash.h>

#include "maldrin_interpret/image_mask.hpp"
#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

template <class T>
std::optional<T> get_either(const ms::SyntaxDict& dict, std::string_view short_key, std::string_view long_key) {
  if (std::optional<T> v = dict.get<T>(short_key)) return v;
  return dict.get<T>(long_key);
}

// What an entry costs beyond its pixels: the table node with its key, the
// value's record and its shared count.
constexpr std::uint64_t kEntryOverhead = sizeof(ImageCacheKey) + sizeof(ImageCache::Entry) + 64;
constexpr std::uint64_t kNegativeCost = std::max<std::uint64_t>(128, kEntryOverhead);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? ~std::uint64_t{0} : a + b; }

bool stream_size_exceeds(const ms::SyntaxStream& stream, std::uint32_t width, std::uint32_t height) {
  const ms::SyntaxDict& d = stream.dict();
  std::optional<std::uint32_t> w = get_either<std::uint32_t>(d, "W", "Width");
  std::optional<std::uint32_t> h = get_either<std::uint32_t>(d, "H", "Height");
  return (w && *w > width) || (h && *h > height);
}

CacheKey digest_of_data(support::ByteView data) {
  const XXH128_hash_t h = XXH3_128bits(data.data(), data.size());
  return CacheKey{h.low64, h.high64};
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

std::uint8_t warning_flag_bit(std::uint8_t kind) {
  switch (kind) {
    case 0: return 0x01;
    case 1: return 0x02;
    case 2: return 0x04;
    case 3: return 0x08;
    case 5: return 0x10;
    case 4: return 0x20;
    default: return 0;
  }
}

std::size_t ImageCache::DigestPlaceHash::operator()(const DigestPlace& p) const {
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(p.file);
  h = mix(h, p.offset);
  h = mix(h, p.length);
  return static_cast<std::size_t>(h);
}

CacheKey ImageCache::stored_data_digest(const ImageXObject& image) {
  const support::ByteView data = image.stream.data();
  // Only data inside the document's file, which stays unchanged while its
  // buffer lives; inline images' data lies in decoded content.
  const ms::SyntaxDocumentData* doc = image.inline_image ? nullptr : image.dict().context().document();
  const std::shared_ptr<const support::Bytes>* owner = doc ? &doc->bytes().owner() : nullptr;
  if (!owner || !*owner || data.empty()) return digest_of_data(data);
  const support::Bytes& file = **owner;
  if (data.data() < file.data() || data.data() + data.size() > file.data() + file.size()) return digest_of_data(data);
  const DigestPlace place{&file, static_cast<std::uint64_t>(data.data() - file.data()), data.size()};
  {
    std::lock_guard lock(digest_mutex_);
    if (auto it = digests_.find(place); it != digests_.end()) {
      if (it->second.file.lock().get() == &file) return it->second.digest;
      digests_.erase(it);
    }
  }
  const CacheKey digest = digest_of_data(data);
  std::lock_guard lock(digest_mutex_);
  try {
    if (digests_.size() >= kMaxKnownDigests) digests_.clear();
    digests_.insert_or_assign(place, KnownDigest{*owner, digest});
  } catch (const std::bad_alloc&) {
    digests_.clear();  // only a shortcut: the data is hashed again next time
  }
  return digest;
}

std::optional<ImageCacheKey> ImageCacheKey::create(const ImageXObject& image, std::uint8_t variant,
                                                   std::uint8_t kind, const SizeHint& hint) {
  if (image.transfer) return std::nullopt;
  ImageCacheKey key;
  const ms::SyntaxDict& dict = image.dict();
  // A hint separates entries only where it changes the result: JPEG 2000
  // data, and images whose mask may be reduced.
  std::optional<ms::SyntaxStream> smask = dict.get<ms::SyntaxStream>("SMask");
  std::optional<ms::SyntaxStream> mask = dict.get<ms::SyntaxStream>("Mask");
  if (stream_has_filter(image.stream, "JPXDecode") || (smask && stream_has_filter(*smask, "JPXDecode")) ||
      (mask && stream_has_filter(*mask, "JPXDecode"))) {
    key.size_hint = hint;
  } else if ((smask && stream_size_exceeds(*smask, image.width, image.height)) ||
             (mask && stream_size_exceeds(*mask, image.width, image.height))) {
    if (hint) key.size_hint = std::pair{p2(hint->first), p2(hint->second)};
  }
  const support::ByteView bytes = dict.bytes();
  key.source_length = bytes.size();
  if (!image.inline_image) {
    if (const ms::SyntaxDocumentData* doc = dict.context().document()) {
      const support::ByteView file = doc->view();
      if (!bytes.empty() && bytes.data() >= file.data() && bytes.data() + bytes.size() <= file.data() + file.size())
        key.source_start = static_cast<std::uint64_t>(bytes.data() - file.data());
    }
    key.object_ref = dict.context().current_object();
  }
  key.source_digest = cache_key_of_bytes(bytes);
  key.data_digest = image.image_cache && image.image_cache->cache ? image.image_cache->cache->stored_data_digest(image)
                                                                   : digest_of_data(image.stream.data());
  key.decode_as_mask = image.decode_as_mask;
  key.image_mask = image.image_mask;
  key.interpolate = image.interpolate;
  key.inline_image = image.inline_image;
  key.color_space_key = image.color_space_key;
  key.named_space_key = image.named_space_key;
  key.variant = variant;
  key.kind = kind;
  return key;
}

std::size_t ImageCacheKeyHash::operator()(const ImageCacheKey& k) const {
  std::uint64_t h = k.kind;
  h = mix(h, k.source_start);
  h = mix(h, k.source_length);
  h = mix(h, k.source_digest.lo);
  h = mix(h, k.source_digest.hi);
  h = mix(h, k.data_digest.lo);
  h = mix(h, k.data_digest.hi);
  if (k.object_ref) h = mix(h, (std::uint64_t{k.object_ref->number} << 32) | k.object_ref->generation);
  h = mix(h, (k.decode_as_mask ? 1 : 0) | (k.image_mask ? 2 : 0) | (k.interpolate ? 4 : 0) | (k.inline_image ? 8 : 0));
  if (k.color_space_key) h = mix(h, k.color_space_key->lo ^ k.color_space_key->hi);
  if (k.named_space_key) h = mix(h, k.named_space_key->lo ^ k.named_space_key->hi);
  if (k.size_hint) h = mix(h, (std::uint64_t{k.size_hint->first} << 32) | k.size_hint->second);
  h = mix(h, k.variant);
  if (k.target_size) h = mix(h, (std::uint64_t{k.target_size->first} << 32) | k.target_size->second);
  return static_cast<std::size_t>(h);
}

std::uint64_t ImageCache::cost(const Entry& entry) {
  if (const auto* image = std::get_if<SharedDecodedImage>(&entry)) {
    std::uint64_t c = (*image)->pixels.bytes.size();
    if ((*image)->mask) c = saturating_add(c, (*image)->mask->data.size());
    return saturating_add(c, kEntryOverhead + sizeof(DecodedImage));
  }
  if (const auto* mask = std::get_if<SharedMaskImage>(&entry))
    return saturating_add((*mask)->data.size(), kEntryOverhead + sizeof(MaskImage));
  return kNegativeCost;
}

void ImageCache::insert(const ImageCacheKey& key, Entry entry) {
  std::lock_guard lock(mutex_);
  const std::uint64_t c = cost(entry);
  if (auto it = entries_.find(key); it != entries_.end()) {
    total_cost_ -= std::min(total_cost_, cost(it->second));
    entries_.erase(it);
  }
  if (saturating_add(total_cost_, c) > kImageCacheBudget) {
    entries_.clear();
    total_cost_ = 0;
  }
  entries_.insert_or_assign(key, std::move(entry));
  total_cost_ = saturating_add(total_cost_, c);
}

void ImageCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  total_cost_ = 0;
}

std::size_t ImageCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
std::uint64_t ImageCache::total_cost() const {
  std::lock_guard lock(mutex_);
  return total_cost_;
}
std::uint64_t ImageCache::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}
std::uint64_t ImageCache::mask_decodes() const {
  std::lock_guard lock(mutex_);
  return mask_decodes_;
}
bool ImageCache::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}
void ImageCache::poison_for_testing() {
  std::lock_guard lock(mutex_);
  poison_next_ = true;
}

SharedWarningSink warning_recorder(SharedWarningSink inner, std::shared_ptr<std::atomic<std::uint8_t>> flags) {
  return std::make_shared<const WarningSink>(
      [inner = std::move(inner), flags = std::move(flags)](InterpreterWarning w) {
        flags->fetch_or(warning_flag_bit(static_cast<std::uint8_t>(w)), std::memory_order_relaxed);
        send_warning(inner, static_cast<std::uint8_t>(w));
      });
}

// The lookup, decode and store steps shared by every entry point.
struct ImageCacheAccess {
  template <class V>
  static std::shared_ptr<const V> run(const ImageXObject& image, ImageCache& cache, const ImageCacheKey& key,
                                      const std::function<std::optional<V>(const ImageXObject&)>& decode) {
    using Shared = std::shared_ptr<const V>;
    auto uncached = [&]() -> Shared {
      std::optional<V> v = decode(image);
      return v ? std::make_shared<const V>(std::move(*v)) : nullptr;
    };
    {
      std::unique_lock lock(cache.mutex_);
      if (cache.poisoned_) {
        lock.unlock();
        return uncached();
      }
      if (auto it = cache.entries_.find(key); it != cache.entries_.end()) {
        if (const auto* value = std::get_if<Shared>(&it->second)) return *value;
        if (const auto* negative = std::get_if<ImageCache::Negative>(&it->second)) {
          const std::uint8_t flags = negative->flags;
          lock.unlock();
          jbig2_mask_skipped() = (flags & kFlagMaskSkipped) != 0;
          static constexpr std::uint8_t kOrder[] = {0, 1, 2, 3, 5, 4};
          for (std::uint8_t kind : kOrder)
            if (flags & warning_flag_bit(kind)) send_warning(image.warning_sink, kind);
          return nullptr;
        }
      }
    }
    // Decoded without the lock, under a sink that records its warnings.
    auto flags = std::make_shared<std::atomic<std::uint8_t>>(0);
    std::optional<V> result = decode(image.with_warning_sink(warning_recorder(image.warning_sink, flags)));
    Shared shared = result ? std::make_shared<const V>(std::move(*result)) : nullptr;
    const std::uint8_t recorded = flags->load(std::memory_order_relaxed);
    const bool budget_spent = image_decode_budget_exhausted();
    const bool mask_skipped = jbig2_mask_skipped();

    std::lock_guard lock(cache.mutex_);
    if (cache.poisoned_) return shared;
    cache.decodes_ = saturating_add(cache.decodes_, 1);
    if (key.kind == 1) cache.mask_decodes_ = saturating_add(cache.mask_decodes_, 1);
    auto it = cache.entries_.find(key);
    if (it != cache.entries_.end()) {
      if (const auto* value = std::get_if<Shared>(&it->second)) return *value;
      if (!shared && std::holds_alternative<ImageCache::Negative>(it->second)) return shared;
    }
    ImageCache::Entry entry;
    if (shared) {
      entry = shared;
    } else {
      if (budget_spent) return shared;
      std::uint8_t stored = recorded;
      if (recorded & warning_flag_bit(2)) {
        if (!mask_skipped) return shared;
        stored |= kFlagMaskSkipped;
      }
      entry = ImageCache::Negative{stored};
    }
    const std::uint64_t c = ImageCache::cost(entry);
    if (c > kImageCacheBudget) return shared;
    try {
      if (cache.poison_next_) {
        cache.poison_next_ = false;
        throw std::bad_alloc();
      }
      if (it != cache.entries_.end()) {
        cache.total_cost_ -= std::min(cache.total_cost_, ImageCache::cost(it->second));
        cache.entries_.erase(it);
      }
      if (saturating_add(cache.total_cost_, c) > kImageCacheBudget) {
        cache.entries_.clear();
        cache.total_cost_ = 0;
      }
      cache.entries_.insert_or_assign(key, std::move(entry));
      cache.total_cost_ = saturating_add(cache.total_cost_, c);
    } catch (const std::bad_alloc&) {
      // The table may be half changed: nobody uses it again.
      cache.poisoned_ = true;
    }
    return shared;
  }
};

namespace {

template <class V>
std::shared_ptr<const V> through_cache(const ImageXObject& image, std::uint8_t kind, const SizeHint& hint,
                                       const SizeHint& target,
                                       const std::function<std::optional<V>(const ImageXObject&, const SizeHint&)>& decode) {
  auto uncached = [&]() -> std::shared_ptr<const V> {
    std::optional<V> v = decode(image, hint);
    return v ? std::make_shared<const V>(std::move(*v)) : nullptr;
  };
  if (!image.image_cache || !image.image_cache->cache) return uncached();
  std::optional<ImageCacheKey> key = ImageCacheKey::create(image, image.image_cache->variant, kind, hint);
  if (!key) return uncached();
  key->target_size = target;
  // Decoded at the key's hint, so that every draw sharing an entry would
  // have decoded the same thing (the hint rounded up where masks may be
  // reduced, dropped where it changes nothing).
  const SizeHint keyed = key->size_hint;
  return ImageCacheAccess::run<V>(image, *image.image_cache->cache, *key,
                                  [&decode, &keyed](const ImageXObject& i) { return decode(i, keyed); });
}

}  // namespace

SharedDecodedImage decode_image_cached(const ImageXObject& image, const SizeHint& hint) {
  if (image.decode_as_mask) return nullptr;
  return through_cache<DecodedImage>(image, 0, hint, std::nullopt,
                                     [](const ImageXObject& i, const SizeHint& h) { return parse_image_xobject(i, h); });
}

SharedMaskImage decode_stencil_cached(const ImageXObject& image, const SizeHint& hint) {
  if (!image.decode_as_mask) return nullptr;
  return through_cache<MaskImage>(image, 1, hint, std::nullopt,
                                  [](const ImageXObject& i, const SizeHint& h) { return decode_mask(i, h); });
}

SharedMaskImage decode_mask_scaled_cached(const ImageXObject& mask, std::pair<std::uint32_t, std::uint32_t> c,
                                          std::pair<std::uint32_t, std::uint32_t> t, const SizeHint& hint,
                                          SharedWarningSink sink) {
  const ImageXObject carried = mask.with_warning_sink(std::move(sink));
  SharedMaskImage at_c =
      through_cache<MaskImage>(carried, 1, hint, c, [c](const ImageXObject& m, const SizeHint& h) -> std::optional<MaskImage> {
        std::optional<MaskImage> whole = decode_mask(m, h);
        if (!whole) return std::nullopt;
        return downscale_mask(*whole, c.first, c.second);
      });
  if (!at_c) return nullptr;
  std::optional<MaskImage> at_t = downscale_mask(*at_c, t.first, t.second);
  return at_t ? std::make_shared<const MaskImage>(std::move(*at_t)) : nullptr;
}

SharedMaskImage mask_cached_at(const ImageXObject& mask, std::pair<std::uint32_t, std::uint32_t> t,
                               const SizeHint& hint,
                               const std::function<std::optional<MaskImage>(const ImageXObject&)>& make) {
  return through_cache<MaskImage>(mask, 1, hint, t,
                                  [&make](const ImageXObject& m, const SizeHint&) { return make(m); });
}

}  // namespace sarnitex::maldrin_interpret
