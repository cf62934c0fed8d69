// Repairs from object headers: adding objects the cross-reference data
// leaves out, and rebuilding the whole index and trailer when the data
// cannot be used.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "cos/caches.hpp"
#include "cos/document.hpp"
#include "cos/parser.hpp"
#include "cos/repair_bounds.hpp"
#include "cos/work.hpp"
#include "support/numeric.hpp"

namespace sarnitex::cos {

// ---------------------------------------------------------------- repair bounds

namespace detail {

namespace {
thread_local RepairBounds* active_bounds = nullptr;
}  // namespace

RepairBounds::RepairBounds(const Document& document, const std::vector<std::uint64_t>& headers)
    : key_(document.work.get()), headers_(headers), outer_(active_bounds) {
  active_bounds = this;
}

RepairBounds::~RepairBounds() { active_bounds = outer_; }

std::uint64_t RepairBounds::syntax_end(const Document& document, std::uint64_t offset) {
  for (const RepairBounds* b = active_bounds; b; b = b->outer_) {
    if (b->key_ != document.work.get()) continue;
    const std::uint64_t size = document.source_view().size();
    auto it = std::upper_bound(b->headers_.begin(), b->headers_.end(), offset);
    const std::uint64_t end = it == b->headers_.end() ? size : *it;
    document.work->repair_bytes_parsed += end - std::min(offset, end);
    return end;
  }
  return kNoSyntaxEnd;
}

}  // namespace detail

namespace {

inline bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

bool header_boundary(std::uint8_t b) {
  return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32 || b == '>';
}

bool all_digits(ByteView t) { return !t.empty() && std::all_of(t.begin(), t.end(), is_digit); }

ScannedHeaderIndex header_index(const std::vector<ScannedHeader>& headers) {
  std::vector<std::pair<std::uint32_t, std::size_t>> order;  // number, position in the scan
  order.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) order.emplace_back(headers[i].number, i);
  std::sort(order.begin(), order.end());
  ScannedHeaderIndex index;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The later header of a number wins: the last of its run.
    if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
    const ScannedHeader& h = headers[order[i].second];
    index.numbers.push_back(h.number);
    index.headers.emplace_back(h.header_offset, h.generation);
  }
  return index;
}

void install_map(Document& doc, XrefMap map) {
  doc.xref = std::make_shared<const XrefIndex>(XrefIndex::from_map(std::move(map)));
}

}  // namespace

std::vector<ScannedHeader> scan_object_headers(ByteView src) {
  std::vector<ScannedHeader> out;
  const std::size_t size = src.size();
  std::size_t i = 0;
  while (i < size) {
    if (!is_digit(src[i]) || (i > 0 && !header_boundary(src[i - 1]))) {
      ++i;
      continue;
    }
    Lexer lx(src, i);
    const ByteView a = lx.read_token();
    lx.skip_whitespace();
    const ByteView b = lx.read_token();
    if (!all_digits(a) || !all_digits(b) || !lx.expect_keyword("obj")) {
      ++i;
      continue;
    }
    auto number = parse_unsigned_token(a);
    auto generation = parse_unsigned_token(b);
    if (number && *number <= 0xFFFFFFFFull) {
      out.push_back({i, static_cast<std::uint32_t>(*number),
                     static_cast<std::uint16_t>(generation && *generation <= 0xFFFF ? *generation : 0), lx.position});
    }
    i = lx.position;
  }
  return out;
}

std::pair<int, std::uint64_t> rank_trailer_candidate(const Document& doc, std::uint64_t position,
                                                     const Dictionary& dictionary) {
  auto root = dictionary.get_reference("Root");
  if (!root) return {2, position};
  auto obj = doc.object(root->number, root->generation);
  if (!obj) return {2, position};
  const Dictionary* d = (*obj)->as_dictionary();
  if (!d) return {2, position};
  if (d->get_name("Type") == std::optional<std::string_view>("Catalog") || d->get("Pages")) return {1, position};
  return {0, position};
}

void Document::missing_object_repair(std::vector<std::string>& warnings) {
  const ByteView src = source_view();
  scanned_headers = std::make_shared<const ScannedHeaderIndex>(header_index(scan_object_headers(src)));

  // The index as an ordered map.
  std::vector<std::pair<std::uint32_t, XrefEntry>> pairs;
  if (const XrefIndex::Map* m = xref->map()) {
    pairs.reserve(m->entries->size());
    for (std::size_t i = 0; i < m->entries->size(); ++i) pairs.emplace_back(m->entries->numbers[i], m->entries->entries[i]);
  } else {
    std::vector<std::uint32_t> numbers;
    for (const auto& pair : xref->sections()->pairs) {
      pair.primary.object_numbers(numbers);
      if (pair.secondary) pair.secondary->object_numbers(numbers);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (std::uint32_t n : numbers)
      if (auto e = xref_entry(n)) pairs.emplace_back(n, *e);
  }
  XrefMap current = XrefMap::from_pairs(std::move(pairs));

  // Tables declared as "0 N" whose first row is in use: N may be off by one.
  std::set<std::uint32_t> off_by_one;
  if (auto e0 = current.find(0); e0 && e0->is_in_use()) {
    for (const auto& rec : *xref_sections) {
      if (rec.is_stream) continue;
      std::uint64_t at = rec.relative_to_header ? support::saturating_add(rec.offset, header_offset) : rec.offset;
      Lexer lx(src, static_cast<std::size_t>(std::min<std::uint64_t>(at, src.size())));
      if (!lx.expect_keyword("xref")) continue;
      lx.values_parsed = 0;
      auto a = parse_object(lx);
      lx.values_parsed = 0;
      auto b = parse_object(lx);
      if (!a || !b || a->as_integer() != 0 || !b->as_integer()) continue;
      const std::int64_t count = *b->as_integer();
      lx.skip_whitespace();
      auto offset = parse_unsigned_token(lx.read_token());
      lx.skip_whitespace();
      (void)lx.read_token();
      lx.skip_whitespace();
      const ByteView type = lx.read_token();
      if (!offset || *offset == 0 || !(type.size() == 1 && type[0] == 'n')) continue;
      if (count >= 1 && count <= 0xFFFFFFFFll) off_by_one.insert(static_cast<std::uint32_t>(count));
    }
  }
  std::set<std::uint32_t> suspects;
  for (const auto& s : *xref_suspects) suspects.insert(s.number);

  std::vector<std::pair<std::uint32_t, XrefEntry>> added;
  for (std::size_t i = 0; i < scanned_headers->size(); ++i) {
    const std::uint32_t n = scanned_headers->numbers[i];
    if (n == 0) continue;
    if (!off_by_one.contains(n) && !suspects.contains(n)) continue;
    if (current.find(n)) continue;
    const auto& [offset, generation] = scanned_headers->headers[i];
    added.emplace_back(n, XrefEntry::in_use(offset, generation));
  }
  if (added.empty()) return;
  warnings.push_back(fmt::format(
      "the cross-reference data leaves out {} objects the file contains; located them by their object headers",
      added.size()));
  std::vector<std::pair<std::uint32_t, XrefEntry>> all;
  all.reserve(current.size() + added.size());
  for (std::size_t i = 0; i < current.size(); ++i) all.emplace_back(current.numbers[i], current.entries[i]);
  all.insert(all.end(), added.begin(), added.end());
  install_map(*this, XrefMap::from_pairs(std::move(all)));
}

std::expected<void, Error> Document::rebuild_from_headers(std::vector<std::string>& warnings) {
  const ByteView src = source_view();
  const std::vector<ScannedHeader> headers = scan_object_headers(src);
  // Every object read from here on ends its syntax at the next header.
  std::vector<std::uint64_t> header_offsets;
  header_offsets.reserve(headers.size());
  for (const auto& h : headers) header_offsets.push_back(h.header_offset);  // ascending: the scan runs forward
  const detail::RepairBounds bounds(*this, header_offsets);

  std::vector<std::uint64_t> xref_names;
  for (std::size_t from = 0; auto at = find_bytes(src, "/XRef", from);) {
    xref_names.push_back(*at);
    from = *at + 1;
  }

  std::vector<std::pair<std::uint32_t, XrefEntry>> r_pairs;  // later header wins: added in reverse below
  // L, each number once: loading a number again gives the object its last
  // header holds, which the first load already looked at.
  std::vector<std::uint32_t> order;
  std::unordered_set<std::uint32_t> ordered;
  std::vector<std::uint64_t> xref_candidates;  // X
  r_pairs.reserve(headers.size());
  for (const auto& h : headers) {
    r_pairs.emplace_back(h.number, XrefEntry::in_use(h.header_offset, h.generation));
    if (ordered.insert(h.number).second) order.push_back(h.number);
    auto it = std::lower_bound(xref_names.begin(), xref_names.end(), h.content_start);
    if (it != xref_names.end()) {
      const std::uint64_t limit = std::min<std::uint64_t>(src.size(), support::saturating_add<std::uint64_t>(h.content_start, 1024));
      if (*it + 5 <= limit) xref_candidates.push_back(h.header_offset);
    }
  }
  if (r_pairs.empty()) return std::unexpected(Error::syntax("no objects found", 0));
  std::reverse(r_pairs.begin(), r_pairs.end());
  XrefMap r = XrefMap::from_pairs(std::move(r_pairs));

  auto empty_caches = [&](bool failure_log) -> std::expected<void, Error> {
    {
      auto lock = object_cache->lock();
      if (lock.poisoned()) return std::unexpected(Error::lock_poisoned());
      lock->entries.clear();
      lock->total_cost = 0;
    }
    if (failure_log) {
      auto lock = load_failure_log->lock();
      if (lock.poisoned()) return std::unexpected(Error::lock_poisoned());
      lock->entries.clear();
      lock->more = false;
    }
    return {};
  };

  install_map(*this, r);
  if (auto ok = empty_caches(true); !ok) return ok;

  // Members of object streams that no header gives.
  std::vector<std::pair<std::uint32_t, XrefEntry>> members;
  for (std::uint32_t n : order) {
    auto obj = load_object(n);
    if (!obj) continue;
    const Stream* s = (*obj)->as_stream();
    if (!s || s->dictionary.get_name("Type") != std::optional<std::string_view>("ObjStm")) continue;
    auto index = load_object_stream(n);
    if (!index) continue;
    const auto& list = (*index)->members;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].valid || r.find(list[i].number)) continue;
      members.emplace_back(list[i].number, XrefEntry::compressed(n, static_cast<std::uint32_t>(i)));
    }
  }
  if (!members.empty()) {
    std::vector<std::pair<std::uint32_t, XrefEntry>> all;
    all.reserve(r.size() + members.size());
    for (std::size_t i = 0; i < r.size(); ++i) all.emplace_back(r.numbers[i], r.entries[i]);
    all.insert(all.end(), members.begin(), members.end());
    r = XrefMap::from_pairs(std::move(all));
  }
  const std::size_t entry_count = r.size();
  install_map(*this, std::move(r));
  if (auto ok = empty_caches(false); !ok) return ok;

  // Trailer candidates.
  std::optional<Dictionary> best;
  int best_rank = -1;
  std::uint64_t best_position = 0;
  auto consider = [&](std::uint64_t position, const Dictionary& d) {
    const int rank = rank_trailer_candidate(*this, position, d).first;
    if (rank == 2) return;
    if (!best || rank > best_rank || (rank == best_rank && position > best_position)) {
      best = d;
      best_rank = rank;
      best_position = position;
    }
  };
  std::vector<std::size_t> trailer_keywords;
  for (std::size_t from = 0; auto at = find_bytes(src, "trailer", from);) {
    trailer_keywords.push_back(*at);
    from = *at + 7;
  }
  for (std::size_t i = 0; i < trailer_keywords.size(); ++i) {
    // The dictionary ends before the next trailer keyword and the next object header.
    const std::size_t at = trailer_keywords[i];
    auto next = std::upper_bound(header_offsets.begin(), header_offsets.end(), at);
    std::size_t end = next == header_offsets.end() ? src.size() : static_cast<std::size_t>(*next);
    if (i + 1 < trailer_keywords.size()) end = std::min(end, trailer_keywords[i + 1]);
    const std::size_t start = std::min(at + 7, end);
    work->repair_bytes_parsed += end - start;
    Lexer lx(src.first(end), start);
    if (auto o = parse_object(lx); o && o->as_dictionary()) consider(at, *o->as_dictionary());
  }
  for (std::uint64_t offset : xref_candidates) {
    if (best && best_rank == 1 && offset < best_position) continue;
    auto o = read_indirect_object(src, source, offset, no_length_resolver, endstream_index(),
                                  detail::RepairBounds::syntax_end(*this, offset));
    if (!o) continue;
    const Stream* s = o->object.as_stream();
    if (s && s->dictionary.get_name("Type") == std::optional<std::string_view>("XRef")) consider(offset, s->dictionary);
  }
  if (!best) {
    for (std::uint32_t n : xref->object_numbers(src)) {
      auto obj = load_object(n);
      if (!obj) continue;
      const Dictionary* d = (*obj)->as_dictionary();
      if (d && d->get_name("Type") == std::optional<std::string_view>("Catalog")) {
        Dictionary t;
        t.set("Root", Object::reference(n, generation_of(n)));
        best = std::move(t);
        break;
      }
    }
    if (!best) return std::unexpected(Error::syntax("no document catalog found", 0));
  }
  for (auto key : {"Prev", "XRefStm", "Type", "W", "Index", "Filter", "DecodeParms", "Length"}) best->remove(key);
  trailer = std::move(*best);
  // Loads after open read objects whole again.
  if (auto ok = empty_caches(false); !ok) return ok;
  xref_sections = std::make_shared<const std::vector<XrefSectionRecord>>();
  warnings.push_back(fmt::format("rebuilt cross-reference index from {} object headers", entry_count));
  return {};
}

}  // namespace sarnitex::cos
