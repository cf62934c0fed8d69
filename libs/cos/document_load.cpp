// Loading objects out of a document: edits first, then the object cache,
// then the file (with the fallbacks for damaged files), object streams,
// indirect /Length values, and the failure log.
#include <fmt/format.h>

#include <algorithm>

#include "cos/caches.hpp"
#include "cos/document.hpp"
#include "cos/generation.hpp"
#include "cos/load_state.hpp"
#include "cos/parser.hpp"
#include "cos/repair_bounds.hpp"
#include "cos/work.hpp"
#include "filters/filter.hpp"
#include "support/numeric.hpp"

namespace sarnitex::cos {

using detail::load_state;
using detail::record_dependency;

// ---------------------------------------------------------------- per-thread state

namespace detail {

LoadThreadState& load_state() {
  thread_local LoadThreadState state;
  return state;
}

void record_dependency(std::uint32_t number, const DependencyList& list) {
  LoadThreadState& st = load_state();
  if (st.recorder_depth == 0) return;
  if (!list.tracked || st.recorder_numbers.size() + list.size() >= kMaxRecorderNumbers) {
    st.recorder_overflow = support::saturating_add<std::uint64_t>(st.recorder_overflow, 1);
    return;
  }
  st.recorder_numbers.push_back(number);
  if (list.numbers) st.recorder_numbers.insert(st.recorder_numbers.end(), list.numbers->begin(), list.numbers->end());
}

Recording begin_recording() {
  LoadThreadState& st = load_state();
  st.recorder_depth = support::saturating_add<std::uint32_t>(st.recorder_depth, 1);
  return Recording{st.recorder_numbers.size(), st.recorder_overflow};
}

namespace {
void end_recording(LoadThreadState& st) {
  if (st.recorder_depth == 1) st.recorder_numbers.clear();
  if (st.recorder_depth > 0) --st.recorder_depth;
}
}  // namespace

DependencyList take_dependencies(const Recording& rec) {
  LoadThreadState& st = load_state();
  DependencyList out;
  if (st.recorder_overflow != rec.overflow) {
    out = DependencyList::untracked();
  } else if (st.recorder_numbers.size() > rec.start) {
    std::vector<std::uint32_t> list(st.recorder_numbers.begin() + static_cast<std::ptrdiff_t>(rec.start),
                                    st.recorder_numbers.end());
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.size() > kMaxDependencies) out = DependencyList::untracked();
    else out.numbers = std::make_shared<const std::vector<std::uint32_t>>(std::move(list));
  }
  end_recording(st);
  return out;
}

bool draw_reference() {
  LoadThreadState& st = load_state();
  if (st.reference_budget >= kReferenceBudget) {
    st.reference_refusals = support::saturating_add<std::uint32_t>(st.reference_refusals, 1);
    return false;
  }
  ++st.reference_budget;
  return true;
}

std::uint64_t object_stream_cost(const ObjectStreamIndex& index) {
  const std::uint64_t slots = support::saturating_mul<std::uint64_t>(24, index.reserved_slots);
  return support::saturating_add(slots,
                                 static_cast<std::uint64_t>(index.data ? index.data->size() : 0));
}

}  // namespace detail

namespace {

// A recording that ends also when an exception leaves the load.
class RecordingScope {
 public:
  RecordingScope() : rec_(detail::begin_recording()) {}
  ~RecordingScope() {
    if (!taken_) {
      detail::LoadThreadState& st = load_state();
      if (st.recorder_depth == 1) st.recorder_numbers.clear();
      if (st.recorder_depth > 0) --st.recorder_depth;
    }
  }
  DependencyList take() {
    taken_ = true;
    return detail::take_dependencies(rec_);
  }

 private:
  detail::Recording rec_;
  bool taken_ = false;
};

// Raises load_depth for one load (resetting the budgets of an outermost one).
class LoadDepthScope {
 public:
  LoadDepthScope() : st_(load_state()), outer_(st_.load_depth == 0) {
    if (outer_) {
      st_.reference_budget = 0;
      st_.reference_refusals = 0;
    }
    st_.load_depth = support::saturating_add<std::uint32_t>(st_.load_depth, 1);
  }
  ~LoadDepthScope() {
    if (st_.load_depth > 0) --st_.load_depth;
  }
  bool outermost() const { return outer_; }

 private:
  detail::LoadThreadState& st_;
  bool outer_;
};

// The load stack entry of one load.
class StackScope {
 public:
  explicit StackScope(detail::LoadThreadState& st) : st_(st) {}
  ~StackScope() {
    st_.load_stack.pop_back();
    if (st_.load_stack.empty()) st_.length_memo.clear();
  }

 private:
  detail::LoadThreadState& st_;
};

bool usable(const Document& doc, const DependencyList& deps) {
  if (doc.edits->empty()) return true;
  if (!deps.tracked) return false;
  if (!deps.numbers) return true;
  for (std::uint32_t n : *deps.numbers)
    if (doc.edits->contains(n)) return false;
  return true;
}

std::optional<std::int64_t> normal_resolver(const void* ctx, std::uint32_t n, std::uint16_t g) {
  return static_cast<const Document*>(ctx)->resolve_length(n, g);
}

std::optional<std::int64_t> search_resolver(const void* ctx, std::uint32_t n, std::uint16_t g) {
  detail::LoadThreadState& st = load_state();
  if (st.search_length_budget >= detail::kSearchLengthBudget) return std::nullopt;
  ++st.search_length_budget;
  return static_cast<const Document*>(ctx)->resolve_length(n, g);
}

// Returns the cached result, or a poisoned-lock error.
std::expected<void, Error> cache_insert(const Document& doc, std::uint32_t n,
                                        const std::expected<SharedObject, Error>& result, const DependencyList& deps) {
  // The cost is computed before the lock is taken: the lock covers only the insertion.
  std::uint64_t cost = result ? estimated_size(**result, doc.source.get()) : 0;
  cost = support::saturating_add<std::uint64_t>(cost, 4 * deps.size());
  auto lock = doc.object_cache->lock();
  if (lock.poisoned()) return std::unexpected(Error::lock_poisoned());
  auto& data = *lock;
  auto [it, inserted] = data.entries.try_emplace(n);
  if (!inserted) data.total_cost = support::saturating_sub(data.total_cost, it->second.cost);
  it->second = detail::CachedLoad{result, cost, deps};
  data.total_cost = support::saturating_add(data.total_cost, cost);
  if (data.entries.size() > detail::kObjectCacheMaxEntries || data.total_cost > detail::kObjectCacheMaxCost) {
    detail::CachedLoad keep = std::move(it->second);
    data.entries.clear();
    data.total_cost = keep.cost;
    data.entries.emplace(n, std::move(keep));
  }
  return {};
}

}  // namespace

const Edit* Document::find_edit(std::uint32_t number) const {
  if (!edits || edits->empty()) return nullptr;
  auto it = edits->find(number);
  return it == edits->end() ? nullptr : &it->second;
}

std::expected<SharedObject, Error> Document::load_object(std::uint32_t n) const {
  detail::LoadThreadState& st = load_state();
  if (const Edit* e = find_edit(n)) {
    record_dependency(n);
    ++st.edit_epoch;
    return e->kind == Edit::Kind::Deleted ? shared_null() : e->object;
  }
  {
    auto lock = object_cache->lock();
    if (lock.poisoned()) return std::unexpected(Error::lock_poisoned());
    auto it = lock->entries.find(n);
    if (it != lock->entries.end() && usable(*this, it->second.dependencies)) {
      record_dependency(n, it->second.dependencies);
      return it->second.result;
    }
  }
  record_dependency(n);

  const void* key = load_key();
  if (st.load_stack.size() >= detail::kMaxLoadStack ||
      std::find(st.load_stack.begin(), st.load_stack.end(), std::make_pair(key, n)) != st.load_stack.end())
    return std::unexpected(Error::syntax(fmt::format("reference cycle while loading object {}", n), 0));
  st.load_stack.emplace_back(key, n);
  StackScope stack(st);
  LoadDepthScope depth;
  const std::uint64_t epoch = st.edit_epoch;
  RecordingScope recording;

  std::expected<Object, Error> read;
  const std::optional<XrefEntry> entry = xref_entry(n);
  if (!entry || entry->is_free()) read = Object();
  else if (entry->is_in_use()) read = load_in_use(n, *entry);
  else read = load_compressed(n, *entry);

  const DependencyList deps = recording.take();
  std::expected<SharedObject, Error> result =
      read ? std::expected<SharedObject, Error>(make_shared_object(std::move(*read)))
           : std::expected<SharedObject, Error>(std::unexpected(std::move(read.error())));
  const bool poisoned_result = !result && result.error().kind() == Error::Kind::LockPoisoned;
  if (!result && !poisoned_result) record_failure(n, result.error().message());
  if (st.edit_epoch == epoch && !poisoned_result) {
    if (auto stored = cache_insert(*this, n, result, deps); !stored) return std::unexpected(std::move(stored.error()));
  }
  return result;
}

std::expected<Object, Error> Document::read_object_at(std::uint64_t offset, std::uint32_t number,
                                                      bool use_search_resolver) const {
  const LengthResolver resolver{use_search_resolver ? &search_resolver : &normal_resolver, this};
  auto r = read_indirect_object(source_view(), source, offset, resolver, endstream_index(),
                                detail::RepairBounds::syntax_end(*this, offset));
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->number != number) return std::unexpected(Error::missing_object(number));
  decrypt_loaded(r->object, r->number, r->generation);
  return std::move(r->object);
}

std::expected<Object, Error> Document::load_in_use(std::uint32_t n, const XrefEntry& entry) const {
  if (auto r = read_object_at(entry.offset, n, false)) return r;
  if (header_offset != 0) {
    if (auto shifted = support::checked_add(entry.offset, header_offset)) {
      if (auto r = read_object_at(*shifted, n, false)) return r;
    }
  }
  if (scanned_headers) {
    if (auto h = scanned_headers->find(n)) {
      if (auto r = read_object_at(h->first, n, false)) return r;
    }
  }
  if (auto found = find_object_elsewhere(n)) return std::move(*found);
  return record_missing_object(n, entry.offset);
}

std::optional<Object> Document::find_object_elsewhere(std::uint32_t n) const {
  {
    auto lock = search_misses->lock();
    if (!lock.poisoned() && lock->numbers.contains(n)) return std::nullopt;
  }
  detail::LoadThreadState& st = load_state();
  struct SearchScope {
    detail::LoadThreadState& st;
    explicit SearchScope(detail::LoadThreadState& s) : st(s) {
      if (st.search_depth == 0) st.search_length_budget = 0;
      st.search_depth = support::saturating_add<std::uint32_t>(st.search_depth, 1);
    }
    ~SearchScope() {
      if (st.search_depth > 0) --st.search_depth;
    }
  } scope(st);

  std::optional<IndirectObject> found;
  const ByteView src = source_view();
  auto [first, last] = source_indexes->headers.positions(src, n);
  const LengthResolver resolver{&search_resolver, this};
  for (const std::uint64_t* p = first; p != last; ++p) {
    // A copy's syntax ends before the next header: an unterminated string
    // or dictionary must not make every search run to the end of the file.
    const std::uint64_t end = source_indexes->headers.next_after(src, *p);
    work->repair_bytes_parsed += end - *p;
    auto r = read_indirect_object(src, source, *p, resolver, endstream_index(), end);
    if (r && r->number == n) found = std::move(*r);
  }
  if (!found) {
    auto lock = search_misses->lock();
    if (!lock.poisoned()) lock->numbers.insert(n);
    return std::nullopt;
  }
  decrypt_loaded(found->object, found->number, found->generation);
  return std::move(found->object);
}

namespace {

// The log's test: no entry for n yet, and fewer than 100 entries for
// numbers without an edit (else `more` is set).
bool log_allows(const Document& doc, detail::LoadFailureData& log, std::uint32_t n) {
  if (log.entries.contains(n)) return false;
  std::size_t count = 0;
  for (const auto& [number, e] : log.entries)
    if (!doc.find_edit(number)) ++count;
  if (count >= detail::kMaxLoggedFailures) {
    log.more = true;
    return false;
  }
  return true;
}

std::uint16_t log_generation(const Document& doc, std::uint32_t n) {
  if (const Edit* e = doc.find_edit(n)) return e->generation;
  if (auto x = doc.xref_entry(n); x && !x->is_compressed()) return x->generation;
  return 0;
}

}  // namespace

void Document::record_failure(std::uint32_t n, const std::string& message) const {
  auto lock = load_failure_log->lock();
  if (lock.poisoned()) return;
  if (!log_allows(*this, *lock, n)) return;
  lock->entries.emplace(n, std::make_pair(log_generation(*this, n), message));
}

std::expected<Object, Error> Document::record_missing_object(std::uint32_t n, std::uint64_t xref_offset) const {
  auto lock = load_failure_log->lock();
  if (!lock.poisoned() && log_allows(*this, *lock, n)) {
    auto again = read_indirect_object(source_view(), source, xref_offset, no_length_resolver, endstream_index(),
                                      detail::RepairBounds::syntax_end(*this, xref_offset));
    std::string message = again ? "no readable copy was found at its cross-reference offset or elsewhere in the file"
                                : again.error().message();
    if (log_allows(*this, *lock, n)) lock->entries.emplace(n, std::make_pair(log_generation(*this, n), std::move(message)));
  }
  return std::unexpected(Error::missing_object(n));
}

std::expected<Object, Error> Document::load_compressed(std::uint32_t n, const XrefEntry& entry) const {
  auto index = load_object_stream(entry.stream);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto& members = (*index)->members;
  const ObjectStreamMember* member = nullptr;
  const std::uint32_t i = entry.index();
  if (i < members.size() && members[i].valid && members[i].number == n) {
    member = &members[i];
  } else {
    for (const auto& m : members)
      if (m.valid && m.number == n) {
        member = &m;
        break;
      }
  }
  if (!member) return std::unexpected(Error::missing_object(n));
  const Bytes& data = *(*index)->data;
  Lexer lx(data, static_cast<std::size_t>(std::min<std::uint64_t>(member->offset, data.size())));
  return parse_object(lx);
}

std::expected<std::shared_ptr<const ObjectStreamIndex>, Error> Document::load_object_stream(std::uint32_t x) const {
  detail::LoadThreadState& st = load_state();
  const bool skip = find_edit(x) != nullptr;
  if (!skip) {
    auto lock = object_stream_cache->lock();
    if (lock.poisoned()) return std::unexpected(Error::lock_poisoned());
    auto it = lock->entries.find(x);
    if (it != lock->entries.end() && usable(*this, it->second->dependencies)) {
      record_dependency(x, it->second->dependencies);
      return it->second;
    }
  }
  RecordingScope recording;
  const std::uint64_t epoch = st.edit_epoch;

  std::optional<Stream> container;
  auto loaded = load_object(x);
  if (!loaded && loaded.error().kind() == Error::Kind::LockPoisoned) return std::unexpected(std::move(loaded.error()));
  if (loaded && (*loaded)->as_stream()) {
    container = *(*loaded)->as_stream();
  } else {
    const auto entry = xref_entry(x);
    if (skip || !entry || entry->is_free()) return std::unexpected(Error::missing_object(x));
    auto copy = find_object_elsewhere(x);
    if (!copy || !copy->as_stream()) return std::unexpected(Error::missing_object(x));
    container = std::move(*copy->as_stream());
  }

  auto read_count = [&](std::string_view key) -> std::uint64_t {
    const Object* o = container->dictionary.get(key);
    const std::int64_t v = o ? integral_value(*o).value_or(0) : 0;
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  };
  const std::uint64_t n = std::min<std::uint64_t>(read_count("N"), 1'000'000);
  const std::uint64_t first = read_count("First");

  // Every container decodes within the document's limit, and the first
  // decode of each also within what the document-wide budget has left.
  const std::uint64_t allowance = work->object_stream_allowance(x, decode_limit);
  std::expected<std::optional<Bytes>, Error> within;
  {
    LoadDepthScope depth;
    if (!depth.outermost() && st.reference_budget >= detail::kReferenceBudget) {
      st.reference_refusals = support::saturating_add<std::uint32_t>(st.reference_refusals, 1);
      within = decode_within(*container, allowance);
    } else {
      ++st.reference_budget;
      within = decode_within(with_direct_decode_parms(*container), allowance);
    }
  }
  if (!within) return std::unexpected(std::move(within.error()));
  if (!*within) {
    if (allowance == decode_limit)
      return std::unexpected(Error::decode(filters::FilterError::limit_exceeded(decode_limit).message()));
    work->exhaust_object_streams();
    return std::unexpected(Error::decode(
        fmt::format("object streams decode to more than the document's budget of {} bytes", work->object_stream_budget())));
  }
  work->charge_object_stream(x, (*within)->size());
  std::optional<Bytes> decoded = std::move(*within);

  auto index = std::make_shared<ObjectStreamIndex>();
  index->members.reserve(static_cast<std::size_t>(n));
  index->reserved_slots = static_cast<std::size_t>(n);
  const std::uint64_t length = decoded->size();
  Lexer lx(*decoded);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto a = parse_object(lx);
    if (!a || !a->as_integer()) break;
    auto b = parse_object(lx);
    if (!b || !b->as_integer()) break;
    const std::int64_t num = *a->as_integer(), off = *b->as_integer();
    ObjectStreamMember m;
    m.number = static_cast<std::uint32_t>(num);
    if (num >= 0 && num <= 0xFFFFFFFFll && off >= 0) {
      auto abs = support::checked_add(static_cast<std::uint64_t>(off), first);
      if (abs && *abs < length) {
        m.valid = true;
        m.offset = *abs;
      }
    }
    index->members.push_back(m);
  }
  index->data = std::make_shared<const Bytes>(std::move(*decoded));
  index->dependencies = recording.take();

  std::shared_ptr<const ObjectStreamIndex> shared = std::move(index);
  if (!skip && st.edit_epoch == epoch) {
    // The cost is computed before the lock is taken: the lock covers only the insertion and the trim.
    const std::uint64_t cost = detail::object_stream_cost(*shared);
    auto lock = object_stream_cache->lock();
    if (lock.poisoned()) return std::unexpected(Error::lock_poisoned());
    detail::ObjectStreamCacheData& data = *lock;
    auto [it, inserted] = data.entries.try_emplace(x);
    if (!inserted && it->second)
      data.total_cost = support::saturating_sub(data.total_cost, detail::object_stream_cost(*it->second));
    it->second = shared;
    data.total_cost = support::saturating_add(data.total_cost, cost);
    if (data.entries.size() > detail::kObjectStreamCacheMaxEntries || data.total_cost > detail::kObjectStreamCacheMaxCost) {
      data.entries.clear();
      data.entries.emplace(x, shared);
      data.total_cost = cost;
    }
  }
  return shared;
}

std::optional<std::int64_t> Document::resolve_length(std::uint32_t n, std::uint16_t g) const {
  detail::LoadThreadState& st = load_state();
  if (find_edit(n)) ++st.edit_epoch;
  const detail::LengthMemoKey key{load_key(), n, g};
  if (!st.load_stack.empty()) {
    if (auto it = st.length_memo.find(key); it != st.length_memo.end()) {
      if (it->second.edited) ++st.edit_epoch;
      record_dependency(n, it->second.dependencies);
      return it->second.value;
    }
  }
  record_dependency(n);
  RecordingScope recording;
  const std::uint64_t epoch = st.edit_epoch;
  std::optional<std::int64_t> value;
  if (auto o = object(n, g)) value = integral_value(**o);
  const DependencyList deps = recording.take();
  if (!st.load_stack.empty()) st.length_memo[key] = detail::LengthMemo{value, st.edit_epoch != epoch, deps};
  return value;
}

bool Document::contains(std::uint32_t n, std::uint16_t g) const {
  if (const Edit* e = find_edit(n)) {
    switch (e->kind) {
      case Edit::Kind::Object: return g == e->generation;
      case Edit::Kind::Aliased: return g == e->generation || g == e->second_generation;
      case Edit::Kind::Deleted: return false;
    }
  }
  const auto entry = xref_entry(n);
  if (!entry) return false;
  if (entry->is_compressed()) return g == 0;
  if (!entry->is_in_use()) return false;
  if (g == entry->generation) return true;
  const ByteView src = source_view();
  if (auto h = read_object_header(src, n, entry->offset)) return *h == g;
  if (header_offset != 0) {
    if (auto shifted = support::checked_add(entry->offset, header_offset)) {
      if (auto h = read_object_header(src, n, *shifted)) return *h == g;
    }
  }
  return false;
}

std::expected<SharedObject, Error> Document::object(std::uint32_t n, std::uint16_t g) const {
  if (contains(n, g)) return load_object(n);
  if (find_edit(n)) ++load_state().edit_epoch;
  record_dependency(n);
  return shared_null();
}

SharedObject Document::object_or_null(std::uint32_t n, std::uint16_t g) const {
  auto r = object(n, g);
  if (!r) return null_on_error(std::move(r.error()));
  return std::move(*r);
}

SharedObject null_on_error(Error) { return shared_null(); }

SharedObject Document::resolve(const Object& o) const {
  auto ref = o.as_reference();
  if (!ref) return make_shared_object(o.clone());
  SharedObject r = object_or_null(ref->number, ref->generation);
  for (int i = 0; i < 32; ++i) {
    auto next = r->as_reference();
    if (!next) break;
    r = object_or_null(next->number, next->generation);
  }
  return r;
}

std::vector<std::string> Document::load_failures() const {
  std::vector<std::string> out;
  auto lock = load_failure_log->lock();
  if (lock.poisoned()) return out;
  bool left_over = false;
  for (const auto& [n, entry] : lock->entries) {
    if (find_edit(n)) continue;
    if (out.size() >= detail::kMaxLoggedFailures) {
      left_over = true;
      break;
    }
    out.push_back(fmt::format("object {} {} could not be read: {}", n, entry.first, entry.second));
  }
  if (lock->more || left_over)
    out.push_back(fmt::format("more objects could not be read; only the first {} are listed", detail::kMaxLoggedFailures));
  return out;
}

// ---------------------------------------------------------------- header candidates

void detail::HeaderCandidates::ensure_built(ByteView source) {
  if (!built_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    if (!built_.load(std::memory_order_relaxed)) {
      build(source);
      built_.store(true, std::memory_order_release);
    }
  }
}

std::uint64_t detail::HeaderCandidates::next_after(ByteView source, std::uint64_t position) {
  ensure_built(source);
  auto it = std::upper_bound(ordered_.begin(), ordered_.end(), position);
  return it == ordered_.end() ? source.size() : *it;
}

std::pair<const std::uint64_t*, const std::uint64_t*> detail::HeaderCandidates::positions(ByteView source,
                                                                                         std::uint32_t number) {
  ensure_built(source);
  auto lo = std::lower_bound(numbers_.begin(), numbers_.end(), number);
  auto hi = std::upper_bound(lo, numbers_.end(), number);
  const std::uint64_t* base = positions_.data();
  return {base + (lo - numbers_.begin()), base + (hi - numbers_.begin())};
}

void detail::HeaderCandidates::build(ByteView src) {
  // A candidate is where the search for the text of n followed by a space
  // would count an occurrence and the object reader could succeed: a digit
  // run (n in decimal, no leading zero) after white space or at the start,
  // then a space, a generation and the keyword obj.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> found;
  const std::size_t size = src.size();
  auto is_ws = [](std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; };
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t b = src[i];
    if (b < '0' || b > '9' || (i > 0 && !is_ws(src[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::uint64_t v = 0;
    while (j < size && src[j] >= '0' && src[j] <= '9' && j - i < 11) v = v * 10 + (src[j++] - '0');
    const std::size_t len = j - i;
    const bool digits_end = j >= size || src[j] < '0' || src[j] > '9';
    if (digits_end && j < size && src[j] == ' ' && (len == 1 || src[i] != '0') && v <= 0xFFFFFFFFull) {
      Lexer lx(src, j);
      lx.skip_whitespace();
      if (parse_unsigned_token(lx.read_token()) && lx.expect_keyword("obj"))
        found.emplace_back(static_cast<std::uint32_t>(v), i);
    }
    while (j < size && src[j] >= '0' && src[j] <= '9') ++j;
    i = j;
  }
  ordered_.reserve(found.size());
  for (const auto& candidate : found) ordered_.push_back(candidate.second);  // found in file order
  std::sort(found.begin(), found.end());
  numbers_.reserve(found.size());
  positions_.reserve(found.size());
  for (const auto& [n, p] : found) {
    numbers_.push_back(n);
    positions_.push_back(p);
  }
}

}  // namespace sarnitex::cos
