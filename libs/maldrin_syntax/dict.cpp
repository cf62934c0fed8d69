#include "maldrin_syntax/dict.hpp"

#include <cstring>

#include "maldrin_syntax/dict_cache.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/reader.hpp"
#include "maldrin_syntax/string.hpp"

namespace sarnitex::maldrin_syntax {

namespace {

constexpr std::size_t kInlineIndexKeys = 32;
std::atomic<std::uint64_t> g_key_index_builds{0};

const SyntaxContext& no_document_context() {
  static const SyntaxContext c;
  return c;
}

}  // namespace

std::uint64_t key_index_builds_for_testing() { return g_key_index_builds.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- key index

void SyntaxKeyIndex::insert(const SmallBytes& key, std::uint64_t offset) {
  auto it = map_.find(as_string_view(key));
  if (it != map_.end())
    it->second = offset;
  else
    map_.emplace(key, offset);
}

std::optional<std::uint64_t> SyntaxKeyIndex::find(std::string_view key) const {
  if (map_.empty()) return std::nullopt;
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

SyntaxKeyIndexCell::SyntaxKeyIndexCell(SyntaxKeyIndex filled)
    : index_(std::make_unique<SyntaxKeyIndex>(std::move(filled))) {
  ready_.store(index_.get(), std::memory_order_release);
}

const SyntaxKeyIndex* SyntaxKeyIndexCell::get_or_build(const std::function<SyntaxKeyIndex()>& build) {
  if (const SyntaxKeyIndex* ready = get()) return ready;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (const SyntaxKeyIndex* ready = get()) return ready;
    if (!builder_) break;
    if (*builder_ == self) return nullptr;
    built_.wait(lock);
  }
  builder_ = self;
  lock.unlock();
  std::unique_ptr<SyntaxKeyIndex> fresh;
  try {
    fresh = std::make_unique<SyntaxKeyIndex>(build());
  } catch (...) {
    lock.lock();
    builder_.reset();
    built_.notify_all();
    throw;
  }
  lock.lock();
  index_ = std::move(fresh);
  ready_.store(index_.get(), std::memory_order_release);
  builder_.reset();
  built_.notify_all();
  return index_.get();
}

// ---------------------------------------------------------------- dictionary cache

std::optional<SyntaxDictCache::Hit> SyntaxDictCache::lookup(support::ByteView rest) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rest.data());
  if (it == entries_.end()) return std::nullopt;
  const SyntaxDictCacheEntry& e = *it->second;
  if (e.bytes.size() > rest.size()) return std::nullopt;
  if (!e.bytes.empty() && std::memcmp(e.bytes.data(), rest.data(), e.bytes.size()) != 0) return std::nullopt;
  return Hit{e.bytes.size(), e.key_index};
}

bool SyntaxDictCache::store(support::ByteView bytes, const std::shared_ptr<SyntaxKeyIndexCell>& key_index) {
  std::lock_guard lock(mutex_);
  if (entries_.size() > kMaxEntries - 1) return false;
  const std::uint64_t room = stored_bytes_ >= kMaxStoredBytes ? 0 : kMaxStoredBytes - stored_bytes_;
  if (bytes.size() > room) return false;
  auto entry = std::make_shared<SyntaxDictCacheEntry>();
  entry->bytes.assign(bytes.begin(), bytes.end());
  entry->key_index = key_index;
  entries_[bytes.data()] = std::move(entry);
  stored_bytes_ += bytes.size();
  count_.store(entries_.size(), std::memory_order_release);
  return true;
}

std::size_t SyntaxDictCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t SyntaxDictCache::stored_bytes() const {
  std::lock_guard lock(mutex_);
  return stored_bytes_;
}

// ---------------------------------------------------------------- reading a dictionary

std::optional<SyntaxDict> SyntaxReader::parse_dict(const SyntaxContext& context, std::optional<Delimiter> open,
                                                   Delimiter close) {
  const bool plain = context.plain_syntax();
  SyntaxDocumentData* document = context.document();
  bool storable = open.has_value() && !plain;

  // 1. A large dictionary read before at this very address.
  if (storable && document && document->dict_cache().has_entries()) {
    const ByteView rest = eof() ? ByteView(data.data() + data.size(), 0) : data.subspan(pos);
    if (auto hit = document->dict_cache().lookup(rest)) {
      auto record = std::make_shared<SyntaxDictRecord>();
      record->context = context;
      record->bytes = rest.first(hit->length);
      record->key_index = hit->key_index;
      record->inline_image = false;
      pos += hit->length;
      return SyntaxDict(std::move(record));
    }
  }

  // 2.-3.
  std::optional<SyntaxKeyIndex> index(std::in_place);
  if (depth >= kMaxDepth) return std::nullopt;
  ++depth;
  const std::uint64_t start = pos;
  auto fail = [&](std::uint64_t at) -> std::optional<SyntaxDict> {
    pos = at;
    --depth;
    return std::nullopt;
  };

  // 5.
  if (open) {
    const char lit[2] = {static_cast<char>((*open)[0]), static_cast<char>((*open)[1])};
    if (!match_literal(std::string_view(lit, 2))) return fail(start);
  }
  const char close_lit[2] = {static_cast<char>(close[0]), static_cast<char>(close[1])};
  // Whether stray objects had to be read (see step 7).
  bool had_strays = false;

  // 6.
  for (;;) {
    skip_whitespace_and_comments();
    if (match_literal(std::string_view(close_lit, 2))) break;
    const std::uint64_t key_pos = pos;
    std::optional<SyntaxName> key = parse_name();
    if (!key) {
      pos = key_pos;
      if (!open) return fail(key_pos);
      if (!parse_object(context)) return fail(key_pos);
      storable = false;
      had_strays = true;
      continue;
    }
    skip_whitespace_and_comments();
    const std::uint64_t value_pos = pos;
    {
      const ByteView k = key->bytes();
      index->insert(SmallBytes(k.data(), k.size()), value_pos - start);
    }
    bool ok;
    if (plain) {
      ok = skip_object(true);
    } else {
      ok = skip_reference();
      if (!ok) {
        pos = value_pos;
        ok = skip_object(false);
      }
    }
    if (!ok) return fail(value_pos);
  }

  // 7.
  --depth;
  const std::uint64_t length = pos - start;
  // A dictionary of more than 32 keys gets its index on first lookup. One
  // whose reading had to parse stray objects keeps the index built here: the
  // first lookup would build the same index by parsing those objects again,
  // and stray streams nested in each other would make that exponential.
  if (index->size() > kInlineIndexKeys && !had_strays) index.reset();
  auto cell = index ? std::make_shared<SyntaxKeyIndexCell>(std::move(*index)) : std::make_shared<SyntaxKeyIndexCell>();
  const ByteView bytes = data.subspan(start, length);

  // 8.
  if (storable && length >= SyntaxDictCache::kMinLength && document) document->dict_cache().store(bytes, cell);

  // 9.
  auto record = std::make_shared<SyntaxDictRecord>();
  record->context = context;
  record->bytes = bytes;
  record->key_index = std::move(cell);
  record->inline_image = !open.has_value();
  return SyntaxDict(std::move(record));
}

// ---------------------------------------------------------------- lookups

const SyntaxContext& SyntaxDict::context() const { return record_ ? record_->context : no_document_context(); }

namespace {

// The key scan over a dictionary's bytes: every key (escapes decoded) with
// the offset of its value, in the order written. Stops where a value cannot
// be skipped, and where something other than a key cannot be parsed as an
// object (an inline image's dictionary stops at anything but a key).
template <class Visit>
void scan_keys(const SyntaxDictRecord& rec, Visit&& visit) {
  SyntaxReader r(rec.bytes);
  r.depth = 1;
  const bool plain = rec.context.plain_syntax();
  std::string_view close = ">>";
  if (rec.inline_image) {
    close = "ID";
  } else {
    if (rec.bytes.size() < 2 || rec.bytes[0] != '<' || rec.bytes[1] != '<') return;
    r.pos = 2;
  }
  for (;;) {
    r.skip_whitespace_and_comments();
    if (r.eof()) return;
    if (r.looking_at(close)) return;
    const std::uint64_t token = r.pos;
    if (r.data[r.pos] == '/') {
      ++r.pos;
      const std::uint64_t key_start = r.pos;
      while (!r.eof() && is_regular(r.data[r.pos])) ++r.pos;
      const ByteView run = r.data.subspan(key_start, r.pos - key_start);
      std::optional<SmallBytes> key;
      if (std::memchr(run.data(), '#', run.size()) != nullptr)
        key = maldrin_unescape_name(run);
      else
        key = SmallBytes(run.data(), run.size());
      if (key) {
        r.skip_whitespace_and_comments();
        const std::uint64_t value = r.pos;
        visit(*key, value);
        bool ok;
        if (plain) {
          ok = r.skip_object(true);
        } else {
          ok = r.skip_reference();
          if (!ok) {
            r.pos = value;
            ok = r.skip_object(false);
          }
        }
        if (!ok || r.pos < value || r.pos > r.data.size()) return;
        continue;
      }
      // A key whose escapes do not decode is no key: what stands there is
      // parsed as an object below.
      r.pos = token;
    }
    if (rec.inline_image) return;
    if (!r.parse_object(rec.context) || r.pos <= token) return;
  }
}

SyntaxKeyIndex build_key_index(const SyntaxDictRecord& rec) {
  g_key_index_builds.fetch_add(1, std::memory_order_relaxed);
  SyntaxKeyIndex index;
  scan_keys(rec, [&](const SmallBytes& key, std::uint64_t offset) { index.insert(key, offset); });
  return index;
}

}  // namespace

void SyntaxDict::build_key_index_once() const {
  if (!record_ || record_->key_index->get()) return;
  const SyntaxDictRecord* rec = record_.get();
  record_->key_index->get_or_build([rec] { return build_key_index(*rec); });
}

std::optional<std::uint64_t> SyntaxDict::find_key(std::string_view key) const {
  if (!record_) return std::nullopt;
  const SyntaxKeyIndex* index = record_->key_index->get();
  if (!index) {
    const SyntaxDictRecord* rec = record_.get();
    index = record_->key_index->get_or_build([rec] { return build_key_index(*rec); });
  }
  if (!index || index->empty()) return std::nullopt;
  return index->find(key);
}

bool SyntaxDict::contains_key(std::string_view key) const { return find_key(key).has_value(); }

std::vector<SyntaxDictEntry> SyntaxDict::entries() const {
  std::vector<SyntaxDictEntry> out;
  if (!record_) return out;
  scan_keys(*record_, [&](const SmallBytes& key, std::uint64_t offset) { out.push_back({key, offset}); });
  return out;
}

}  // namespace sarnitex::maldrin_syntax
