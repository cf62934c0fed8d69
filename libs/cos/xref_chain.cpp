// The cross-reference chain: startxref, /Prev and /XRefStm, read in a fast
// first pass that keeps sections as they stand and, when that meets
// anything irregular, a thorough second pass into an ordered map.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "cos/generation.hpp"
#include "cos/parser.hpp"
#include "cos/xref.hpp"
#include "support/numeric.hpp"

namespace sarnitex::cos {

namespace {

constexpr std::string_view kRemovedTrailerKeys[] = {"Prev", "XRefStm", "Type", "W", "Index", "Filter", "DecodeParms",
                                                    "Length"};

void strip_trailer(Dictionary& trailer) {
  for (auto k : kRemovedTrailerKeys) trailer.remove(k);
}

std::expected<std::uint64_t, Error> find_startxref(ByteView src) {
  if (src.size() < 9) return std::unexpected(Error::syntax("no startxref", src.size()));
  const std::size_t from = src.size() > 4096 ? src.size() - 4096 : 0;
  auto at = rfind_bytes(src, "startxref", from, src.size());
  if (!at) return std::unexpected(Error::syntax("no startxref", src.size()));
  Lexer lx(src, *at + 9);
  auto v = parse_object(lx);
  if (!v || !v->as_integer() || *v->as_integer() < 0) return std::unexpected(Error::syntax("bad startxref value", *at));
  return static_cast<std::uint64_t>(*v->as_integer());
}

// /Prev of a trailer: the next section's offset, or nullopt when the chain ends.
template <class Lookup>
std::optional<std::uint64_t> follow_prev(const XrefContext& ctx, const Dictionary& trailer, std::uint64_t o,
                                         Lookup&& lookup, std::vector<std::string>& warnings) {
  const Object* prev = trailer.get("Prev");
  if (!prev) return std::nullopt;
  if (auto i = prev->as_integer(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (auto r = prev->as_reference()) {
    std::optional<XrefEntry> e = lookup(r->number);
    if (e && e->is_in_use() && e->generation == r->generation) {
      auto obj = read_indirect_object(ctx.source, nullptr, e->offset, no_length_resolver, ctx.endstream);
      if (obj && obj->number == r->number && obj->generation == r->generation) {
        if (auto v = obj->object.as_integer(); v && *v >= 0) {
          warnings.push_back(fmt::format("the trailer at {} gives /Prev as the reference {} {} R; reading the offset {} it holds",
                                         o, r->number, r->generation, *v));
          return static_cast<std::uint64_t>(*v);
        }
      }
    }
    warnings.push_back(fmt::format("the trailer at {} gives /Prev as the reference {} {} R; reading it as offset {}", o,
                                   r->number, r->generation, r->number));
    return std::uint64_t{r->number};
  }
  warnings.push_back(
      fmt::format("the trailer at {} has a /Prev that is not an offset; the sections before it are unreachable", o));
  return std::nullopt;
}

std::optional<std::uint64_t> xrefstm_of(const Dictionary& trailer) {
  const Object* x = trailer.get("XRefStm");
  if (!x) return std::nullopt;
  if (auto i = x->as_integer()) return *i >= 0 ? std::optional<std::uint64_t>(*i) : std::nullopt;
  if (auto d = x->as_real(); d && std::isfinite(*d) && std::trunc(*d) == *d && *d >= 0)
    return static_cast<std::uint64_t>(support::saturating_cast<std::int64_t>(*d));
  return std::nullopt;
}

std::optional<XrefEntry> pairs_entry(const std::vector<XrefSectionPair>& pairs, std::uint32_t n, ByteView src) {
  for (const auto& pair : pairs) {
    std::optional<XrefEntry> e = pair.primary.entry(n, src);
    if ((!e || e->is_free()) && pair.secondary) {
      if (auto s = pair.secondary->entry(n, src)) e = s;
    }
    if (e) return e;
  }
  return std::nullopt;
}

std::uint64_t allocated(const XrefSection& s) { return s.data ? s.data->capacity() : 0; }

// The first pass; nullopt when it is given up.
std::optional<XrefChain> first_pass(XrefContext ctx, std::vector<std::string>& out_warnings) {
  XrefDecodeBudget budget{kChainMaxDecoded};
  ctx.budget = &budget;
  std::vector<std::string> warnings;
  auto start = find_startxref(ctx.source);
  if (!start) return std::nullopt;
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t entries = 0, decoded = 0;
  XrefIndex::Sections index;
  std::vector<XrefSectionRecord> records;
  std::optional<Dictionary> trailer;
  std::optional<std::uint64_t> next = *start;
  while (next) {
    const std::uint64_t o = *next;
    if (!visited.insert(o).second || visited.size() > kMaxChainSections) {
      warnings.push_back(fmt::format("cross-reference chain loops at offset {}; stopped", o));
      break;
    }
    if (index.pairs.size() == kFirstPassMaxSections) return std::nullopt;
    auto r = read_xref_section(ctx, o);
    bool relative = false;
    if (!r) {
      if (ctx.header_offset == 0) return std::nullopt;
      warnings.push_back(
          fmt::format("xref at {} unreadable ({}); retrying relative to the header", o, r.error().message()));
      r = read_xref_section(ctx, support::saturating_add(o, ctx.header_offset));
      if (!r) return std::nullopt;
      relative = true;
    }
    if (!*r) return std::nullopt;
    KeptSection kept = std::move(**r);
    records.push_back({o, kept.is_stream, relative});
    if (kept.section.renumbered)
      warnings.push_back(
          fmt::format("xref subsection at {} is numbered from 1 but begins with object 0's entry; read from 0", o));
    entries = support::saturating_add(entries, kept.section.entry_count);
    decoded = support::saturating_add(decoded, allocated(kept.section));
    if (entries > kFirstPassMaxEntries || decoded > kFirstPassMaxDecoded) return std::nullopt;

    XrefSectionPair pair{std::move(kept.section), std::nullopt};
    if (auto x = xrefstm_of(kept.trailer)) {
      auto h = read_xref_section(ctx, *x);
      if (!h) {
        warnings.push_back(fmt::format("hybrid /XRefStm at {} unreadable: {}", *x, h.error().message()));
      } else {
        if (!*h) return std::nullopt;
        XrefSection hybrid = std::move((*h)->section);
        entries = support::saturating_add(entries, hybrid.entry_count);
        decoded = support::saturating_add(decoded, allocated(hybrid));
        if (entries > kFirstPassMaxEntries || decoded > kFirstPassMaxDecoded) return std::nullopt;
        std::vector<std::uint32_t> numbers;
        hybrid.object_numbers(numbers);
        for (std::uint32_t n : numbers) {
          auto he = hybrid.entry(n, ctx.source);
          if (!he) continue;
          auto pe = pair.primary.entry(n, ctx.source);
          if (pe && !pe->is_free() && !(*pe == *he)) return std::nullopt;
        }
        pair.secondary = std::move(hybrid);
      }
    }
    index.pairs.push_back(std::move(pair));
    if (!trailer) trailer = kept.trailer;
    next = follow_prev(
        ctx, kept.trailer, o, [&](std::uint32_t n) { return pairs_entry(index.pairs, n, ctx.source); }, warnings);
  }

  std::reverse(records.begin(), records.end());
  Dictionary t = trailer ? std::move(*trailer) : Dictionary{};
  strip_trailer(t);
  for (const auto& pair : index.pairs) {
    index.last_number = std::max(index.last_number, pair.primary.last_number);
    index.has_entries = index.has_entries || pair.primary.has_entries();
    if (pair.secondary) {
      index.last_number = std::max(index.last_number, pair.secondary->last_number);
      index.has_entries = index.has_entries || pair.secondary->has_entries();
    }
  }
  const std::int64_t size = t.get_integer("Size").value_or(0);
  if (size < 1 || size > 0x100000000ll || std::int64_t{index.last_number} >= size) return std::nullopt;
  for (auto& w : warnings) out_warnings.push_back(std::move(w));
  XrefChain chain;
  chain.trailer = std::move(t);
  chain.sections = std::move(records);
  chain.index = XrefIndex(std::move(index));
  return chain;
}

// Entries of X merged into a section's map: the section's entries win,
// except that a free one gives way.
XrefMap merge_hybrid(const XrefMap& section, const XrefMap& hybrid, std::vector<std::uint32_t>& suspects) {
  XrefMap out;
  out.numbers.reserve(section.size() + hybrid.size());
  out.entries.reserve(section.size() + hybrid.size());
  std::size_t i = 0, j = 0;
  while (i < section.size() || j < hybrid.size()) {
    if (j == hybrid.size() || (i < section.size() && section.numbers[i] < hybrid.numbers[j])) {
      out.numbers.push_back(section.numbers[i]);
      out.entries.push_back(section.entries[i++]);
    } else if (i == section.size() || hybrid.numbers[j] < section.numbers[i]) {
      out.numbers.push_back(hybrid.numbers[j]);
      out.entries.push_back(hybrid.entries[j++]);
    } else {
      const XrefEntry& se = section.entries[i];
      const XrefEntry& he = hybrid.entries[j];
      out.numbers.push_back(section.numbers[i]);
      if (se.is_free()) {
        out.entries.push_back(he);
      } else {
        if (!(se == he)) suspects.push_back(section.numbers[i]);
        out.entries.push_back(se);
      }
      ++i;
      ++j;
    }
  }
  return out;
}

// The sections' maps (newest first) merged into one, the newest entry of a
// number kept: a k-way merge, so that one large section among thousands of
// small ones costs one pass over its entries.
XrefMap merge_newest_first(const std::vector<XrefMap>& maps) {
  std::size_t total = 0;
  for (const auto& m : maps) total += m.size();
  XrefMap out;
  out.numbers.reserve(total);
  out.entries.reserve(total);
  // (number, section) of each section's next entry; the smallest number
  // first and, for one number, the newest section.
  using Head = std::pair<std::uint32_t, std::size_t>;
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  std::vector<std::size_t> at(maps.size(), 0);
  for (std::size_t i = 0; i < maps.size(); ++i)
    if (!maps[i].empty()) heads.emplace(maps[i].numbers[0], i);
  while (!heads.empty()) {
    const auto [number, i] = heads.top();
    heads.pop();
    if (out.numbers.empty() || out.numbers.back() != number) {
      out.numbers.push_back(number);
      out.entries.push_back(maps[i].entries[at[i]]);
    }
    if (++at[i] < maps[i].size()) heads.emplace(maps[i].numbers[at[i]], i);
  }
  return out;
}

std::expected<XrefChain, Error> second_pass(XrefContext ctx, std::vector<std::string>& warnings) {
  XrefDecodeBudget budget{kChainMaxDecoded};
  ctx.budget = &budget;
  auto start = find_startxref(ctx.source);
  if (!start) return std::unexpected(std::move(start.error()));
  std::unordered_set<std::uint64_t> visited;
  std::vector<XrefSectionRecord> records;
  std::vector<XrefSuspect> suspects;
  std::uint64_t counter = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<const XrefMap>> hybrids;
  std::unordered_set<std::uint64_t> warned;
  GenerationNotes notes;
  bool checking = true;
  std::uint64_t hybrid_kept = 0;
  std::vector<XrefMap> section_maps;  // newest first
  std::optional<Dictionary> trailer;

  auto check_entries = [&](const XrefMap& m) {
    if (!checking) return;
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (!check_header_generation(ctx.source, ctx.header_offset, m.numbers[i], m.entries[i], notes)) {
        checking = false;
        return;
      }
    }
  };

  std::optional<std::uint64_t> next = *start;
  while (next) {
    const std::uint64_t o = *next;
    if (!visited.insert(o).second || visited.size() > kMaxChainSections) {
      warnings.push_back(fmt::format("cross-reference chain loops at offset {}; stopped", o));
      break;
    }
    XrefMap smap;
    std::vector<std::uint32_t> ssusp;
    const std::uint64_t counter_before = counter;
    auto r = read_xref_section_into_map(ctx, o, smap, ssusp, counter, warnings);
    bool relative = false;
    if (!r) {
      if (ctx.header_offset == 0) {
        if (!records.empty())
          warnings.push_back(fmt::format("older cross-reference section at {} is unreadable: {}", o, r.error().message()));
        return std::unexpected(std::move(r.error()));
      }
      warnings.push_back(
          fmt::format("xref at {} unreadable ({}); retrying relative to the header", o, r.error().message()));
      smap = XrefMap{};
      ssusp.clear();
      counter = counter_before;
      r = read_xref_section_into_map(ctx, support::saturating_add(o, ctx.header_offset), smap, ssusp, counter, warnings);
      if (!r) return std::unexpected(std::move(r.error()));
      relative = true;
    }
    auto& [section_trailer, is_stream] = *r;
    records.push_back({o, is_stream, relative});
    check_entries(smap);

    if (auto x = xrefstm_of(section_trailer)) {
      if (auto found = hybrids.find(*x); found != hybrids.end()) {
        if (warned.insert(*x).second)
          warnings.push_back(fmt::format("hybrid /XRefStm at {} named again by the section at {}; read once", *x, o));
        if (const auto& kept = found->second) {
          for (std::size_t i = 0; i < smap.size(); ++i) {
            if (smap.entries[i].is_free()) continue;
            auto he = kept->find(smap.numbers[i]);
            if (he && !(*he == smap.entries[i])) ssusp.push_back(smap.numbers[i]);
          }
        }
      } else {
        XrefMap xmap;
        auto h = read_xref_section_into_map(ctx, *x, xmap, ssusp, counter, warnings);
        if (!h) {
          warnings.push_back(fmt::format("hybrid /XRefStm at {} unreadable: {}", *x, h.error().message()));
          hybrids.emplace(*x, nullptr);
        } else {
          check_entries(xmap);
          smap = merge_hybrid(smap, xmap, ssusp);
          if (hybrid_kept + xmap.size() < kSecondPassMaxEntries + 1) {
            hybrid_kept += xmap.size();
            hybrids.emplace(*x, std::make_shared<const XrefMap>(std::move(xmap)));
          }
        }
      }
    }
    if (counter > kSecondPassMaxEntries)
      return std::unexpected(
          Error::syntax(fmt::format("cross-reference chain lists more than {} entries", kSecondPassMaxEntries), o));
    for (std::uint32_t n : ssusp) suspects.push_back({o, n});
    section_maps.push_back(std::move(smap));
    if (!trailer) trailer = section_trailer;
    next = follow_prev(
        ctx, section_trailer, o,
        [&](std::uint32_t n) -> std::optional<XrefEntry> {
          for (const auto& m : section_maps)
            if (auto e = m.find(n)) return e;
          return std::nullopt;
        },
        warnings);
  }

  std::reverse(records.begin(), records.end());
  Dictionary t = trailer ? std::move(*trailer) : Dictionary{};
  strip_trailer(t);
  XrefMap merged = section_maps.size() == 1 ? std::move(section_maps.front()) : merge_newest_first(section_maps);
  XrefChain chain;
  chain.trailer = std::move(t);
  chain.sections = std::move(records);
  chain.index = XrefIndex::from_map(std::move(merged), std::move(notes.notes));
  chain.suspects = std::move(suspects);
  return chain;
}

}  // namespace

std::expected<XrefChain, Error> read_xref_chain(const XrefContext& given, std::vector<std::string>& warnings) {
  // Streams whose /Length is wrong end at the next "endstream": one index of
  // those positions serves every section, instead of a search to the end of
  // the file for each.
  EndstreamIndex own_index;
  XrefContext ctx = given;
  if (!ctx.endstream) ctx.endstream = &own_index;
  if (auto chain = first_pass(ctx, warnings)) return std::move(*chain);
  return second_pass(ctx, warnings);
}

}  // namespace sarnitex::cos
