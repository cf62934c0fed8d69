// Reading one cross-reference section (a classic table or a
// cross-reference stream) in the first pass, kept as it stands, or in the
// second pass, decoded into an ordered map.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "cos/parser.hpp"
#include "cos/stream_decode.hpp"
#include "cos/work.hpp"
#include "cos/xref.hpp"
#include "filters/filter.hpp"
#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cos {

using support::saturating_add;

bool XrefEntry::operator==(const XrefEntry& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Free: return generation == o.generation;
    case InUse: return offset == o.offset && generation == o.generation;
    case Compressed: return stream == o.stream && offset == o.offset;
  }
  return false;
}

// ---------------------------------------------------------------- maps

std::optional<XrefEntry> XrefMap::find(std::uint32_t number) const {
  auto it = std::lower_bound(numbers.begin(), numbers.end(), number);
  if (it == numbers.end() || *it != number) return std::nullopt;
  return entries[static_cast<std::size_t>(it - numbers.begin())];
}

XrefMap XrefMap::from_pairs(std::vector<std::pair<std::uint32_t, XrefEntry>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  XrefMap m;
  m.numbers.reserve(pairs.size());
  m.entries.reserve(pairs.size());
  for (const auto& [n, e] : pairs) {
    if (!m.numbers.empty() && m.numbers.back() == n) continue;
    m.numbers.push_back(n);
    m.entries.push_back(e);
  }
  return m;
}

XrefIndex XrefIndex::from_map(XrefMap map, std::vector<std::string> notes) {
  return XrefIndex(Map{std::make_shared<const XrefMap>(std::move(map)),
                       std::make_shared<const std::vector<std::string>>(std::move(notes))});
}

std::optional<XrefEntry> XrefIndex::entry(std::uint32_t number, ByteView source) const {
  if (const Map* m = map()) return m->entries->find(number);
  for (const auto& pair : std::get<Sections>(form_).pairs) {
    std::optional<XrefEntry> e = pair.primary.entry(number, source);
    if ((!e || e->is_free()) && pair.secondary) {
      if (auto s = pair.secondary->entry(number, source)) e = s;
    }
    if (e) return e;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> XrefIndex::object_numbers(ByteView source) const {
  std::vector<std::uint32_t> out;
  if (const Map* m = map()) {
    out.reserve(m->entries->size());
    for (std::size_t i = 0; i < m->entries->size(); ++i)
      if (!m->entries->entries[i].is_free()) out.push_back(m->entries->numbers[i]);
    return out;
  }
  const Sections& s = std::get<Sections>(form_);
  std::vector<std::uint32_t> all;
  for (const auto& pair : s.pairs) {
    pair.primary.object_numbers(all);
    if (pair.secondary) pair.secondary->object_numbers(all);
  }
  if (!(s.pairs.size() == 1 && !s.pairs[0].secondary)) {
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
  }
  out.reserve(all.size());
  for (std::uint32_t n : all) {
    auto e = entry(n, source);
    if (e && !e->is_free()) out.push_back(n);
  }
  return out;
}

std::uint32_t XrefIndex::largest_number() const {
  if (const Map* m = map()) return m->entries->empty() ? 0 : m->entries->numbers.back();
  return std::get<Sections>(form_).last_number;
}

bool XrefIndex::lists_objects() const {
  if (const Map* m = map()) return !m->entries->empty();
  return std::get<Sections>(form_).has_entries;
}

// ---------------------------------------------------------------- small readers

std::uint64_t read_be_field(ByteView row, std::size_t start, unsigned width, std::uint64_t fallback) {
  if (width == 0) return fallback;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width && start + i < row.size(); ++i) v = (v << 8) | row[start + i];
  return v;
}

std::vector<unsigned> xref_field_widths(const Array& w) {
  std::vector<unsigned> out;
  out.reserve(w.size());
  for (const auto& e : w) {
    auto v = integral_value(e);
    out.push_back(v ? static_cast<unsigned>(std::clamp<std::int64_t>(*v, 0, 8)) : 0u);
  }
  return out;
}

std::vector<std::int64_t> index_array_numbers(const Array& index) {
  std::vector<std::int64_t> out;
  for (const auto& e : index)
    if (auto v = integral_value(e)) out.push_back(*v);
  return out;
}

namespace {

bool valid_utf8(ByteView t) { return support::is_valid_utf8(support::as_chars(t)); }

// A number token: valid UTF-8, one optional '+', digits only, within 64 bits.
std::optional<std::uint64_t> number_token(ByteView t) {
  if (!valid_utf8(t)) return std::nullopt;
  return parse_unsigned_token(t);
}

std::optional<std::uint32_t> u32_token(ByteView t) {
  auto v = number_token(t);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::uint16_t cap16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535)); }
std::uint32_t cap32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFull)); }

Error syntax(std::string m, std::uint64_t at) { return Error::syntax(std::move(m), at); }

// The entry of a stream row; nullopt for an unusable type.
std::optional<XrefEntry> stream_row_entry(ByteView row, const std::array<std::uint8_t, 3>& w) {
  const std::uint64_t type = read_be_field(row, 0, w[0], 1);
  const std::uint64_t f2 = read_be_field(row, w[0], w[1], 0);
  const std::uint64_t f3 = read_be_field(row, std::size_t{w[0]} + w[1], w[2], 0);
  switch (type) {
    case 0: return XrefEntry::free(cap16(f3));
    case 1: return XrefEntry::in_use(f2, cap16(f3));
    case 2: return XrefEntry::compressed(cap32(f2), cap32(f3));
    default: return std::nullopt;
  }
}

}  // namespace

XrefTableRow read_xref_table_row(Lexer& lx) {
  XrefTableRow row;
  lx.skip_whitespace();
  row.offset = number_token(lx.read_token());
  lx.skip_whitespace();
  row.generation = u32_token(lx.read_token());
  lx.skip_whitespace();
  const ByteView type = lx.read_token();
  row.free = type.size() == 1 && type[0] == 'f';
  return row;
}

bool is_object_one_header(ByteView source, std::uint64_t offset) {
  if (offset >= source.size()) return false;
  Lexer lx(source, static_cast<std::size_t>(offset));
  lx.values_parsed = 0;
  auto a = parse_object(lx);
  lx.values_parsed = 0;
  auto b = parse_object(lx);
  if (!a || !b || !a->as_integer() || !b->as_integer() || *a->as_integer() != 1) return false;
  return lx.expect_keyword("obj");
}

std::uint32_t renumbered_subsection_start(ByteView source, std::uint64_t header_offset, std::size_t after_header,
                                          std::int64_t first, std::int64_t count) {
  const auto declared = static_cast<std::uint32_t>(first);
  if (first != 1 || count < 2) return declared;
  Lexer lx(source, std::min(after_header, source.size()));
  const XrefTableRow r0 = read_xref_table_row(lx);
  if (!(r0.offset == 0u && r0.generation == 65535u && r0.free)) return 1;
  const XrefTableRow r1 = read_xref_table_row(lx);
  if (!r1.offset || r1.free) return 1;
  if (is_object_one_header(source, *r1.offset)) return 0;
  if (header_offset != 0 && is_object_one_header(source, support::saturating_add(*r1.offset, header_offset))) return 0;
  return 1;
}

// ---------------------------------------------------------------- kept sections

std::optional<XrefEntry> XrefSection::entry(std::uint32_t number, ByteView source) const {
  auto it = std::upper_bound(subsections.begin(), subsections.end(), number,
                             [](std::uint32_t n, const XrefSubsection& s) { return n < s.first; });
  if (it == subsections.begin()) return std::nullopt;
  const XrefSubsection& sub = *--it;
  if (std::uint64_t{number} >= std::uint64_t{sub.first} + sub.count) return std::nullopt;
  auto rel = support::checked_mul<std::uint64_t>(number - sub.first, sub.stride);
  if (!rel) return std::nullopt;
  auto row_start = support::checked_add(sub.base, *rel);
  if (!row_start) return std::nullopt;
  if (data) {
    const std::uint64_t w = row_width();
    if (*row_start > data->size() || data->size() - *row_start < w) return std::nullopt;
    auto e = stream_row_entry(ByteView(data->data() + *row_start, static_cast<std::size_t>(w)), widths);
    if (!e || (e->is_in_use() && e->offset == 0)) return std::nullopt;
    return e;
  }
  Lexer lx(source, static_cast<std::size_t>(std::min<std::uint64_t>(*row_start, source.size())));
  lx.skip_whitespace();
  const ByteView off = lx.read_token();
  lx.skip_whitespace();
  const ByteView gen = lx.read_token();
  lx.skip_whitespace();
  const ByteView type = lx.read_token();
  if (type.size() != 1) return std::nullopt;
  if (type[0] == 'f') {
    if (!valid_utf8(gen)) return std::nullopt;
    auto g = u32_token(gen);
    return XrefEntry::free(g ? cap16(*g) : 0);
  }
  if (type[0] == 'n') {
    auto o = number_token(off);
    if (!o || *o == 0 || !valid_utf8(gen)) return std::nullopt;
    auto g = u32_token(gen);
    return XrefEntry::in_use(*o, g ? cap16(*g) : 0);
  }
  return std::nullopt;
}

void XrefSection::object_numbers(std::vector<std::uint32_t>& out) const {
  const std::uint64_t w = row_width();
  for (const auto& sub : subsections) {
    std::uint64_t rows = sub.count;
    if (data) rows = std::min<std::uint64_t>(rows, sub.base <= data->size() && w ? (data->size() - sub.base) / w : 0);
    for (std::uint64_t i = 0; i < rows; ++i) {
      const std::uint64_t n = std::uint64_t{sub.first} + i;
      if (n > 0xFFFFFFFFull) break;
      out.push_back(static_cast<std::uint32_t>(n));
    }
  }
}

bool XrefSection::has_entries() const {
  if (!data) return table_has_entries;
  const std::uint64_t w = row_width();
  for (const auto& sub : subsections) {
    const std::uint64_t rows =
        std::min<std::uint64_t>(sub.count, sub.base <= data->size() && w ? (data->size() - sub.base) / w : 0);
    for (std::uint64_t i = 0; i < rows; ++i) {
      const ByteView row(data->data() + sub.base + i * w, static_cast<std::size_t>(w));
      auto e = stream_row_entry(row, widths);
      if (e && !(e->is_in_use() && e->offset == 0)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- second-pass collector

namespace {

// Rows of one section as the second pass reads them; the ordered map and
// the suspects are made when the reader returns, success or not.
class SectionCollector {
 public:
  SectionCollector(XrefMap& map, std::vector<std::uint32_t>& suspects, std::uint64_t& rows)
      : map_(map), suspects_(suspects), rows_(rows) {}

  void count_row() { rows_ = saturating_add<std::uint64_t>(rows_, 1); }
  void add(std::uint32_t number, XrefEntry e) {
    // Rows beyond the chain's limit fail the chain anyway; not keeping them
    // bounds the memory a crafted table can ask for.
    if (rows_ > kSecondPassMaxEntries) return;
    // Rows in ascending order, as nearly every section lists them, go
    // straight into the map, which the caller passes empty.
    if (rows_list_.empty()) {
      if (map_.numbers.empty() || number > map_.numbers.back()) {
        map_.numbers.push_back(number);
        map_.entries.push_back(e);
        ++seq_;
        return;
      }
      // Out of order: the rows so far join the list ahead of every later
      // row, so that they stay the first of their numbers.
      rows_list_.reserve(map_.size() + 1);
      for (std::size_t i = 0; i < map_.size(); ++i) rows_list_.push_back({map_.numbers[i], 0, map_.entries[i]});
      map_ = XrefMap{};
    }
    rows_list_.push_back({number, seq_++, e});
  }
  void suspect(std::uint32_t number) { suspect_list_.emplace_back(seq_++, number); }

  // Puts the rows read so far into the map and the suspects into the list.
  struct Row {
    std::uint32_t number;
    std::uint64_t seq;
    XrefEntry entry;
  };
  void flush() {
    if (rows_list_.empty()) {  // the rows are in the map already
      flush_suspects();
      return;
    }
    auto by_number = [](const Row& a, const Row& b) { return a.number < b.number; };
    if (!std::is_sorted(rows_list_.begin(), rows_list_.end(), by_number))
      std::stable_sort(rows_list_.begin(), rows_list_.end(), by_number);
    // The map comes in empty; rows go in number order, the first of a number kept.
    XrefMap m;
    m.numbers.reserve(rows_list_.size());
    m.entries.reserve(rows_list_.size());
    for (const Row& r : rows_list_) {
      if (!m.numbers.empty() && m.numbers.back() == r.number) {
        if (!(m.entries.back() == r.entry)) suspect_list_.emplace_back(r.seq, r.number);
        continue;
      }
      m.numbers.push_back(r.number);
      m.entries.push_back(r.entry);
    }
    map_ = std::move(m);
    rows_list_.clear();
    flush_suspects();
  }

 private:
  XrefMap& map_;
  std::vector<std::uint32_t>& suspects_;
  std::uint64_t& rows_;
  std::vector<Row> rows_list_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> suspect_list_;
  std::uint64_t seq_ = 0;

  void flush_suspects() {
    std::stable_sort(suspect_list_.begin(), suspect_list_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [seq, n] : suspect_list_) suspects_.push_back(n);
    suspect_list_.clear();
  }
};

// ---------------------------------------------------------------- classic tables

struct TableResult {
  Dictionary trailer;
  bool regular = true;
  bool not_regular_at_once = false;
  XrefSection section;
};

// Both passes read a classic table here; `collector` is set in the second.
std::expected<TableResult, Error> read_table(const XrefContext& ctx, Lexer& lx, std::uint64_t offset,
                                             SectionCollector* collector, std::vector<std::string>* warnings) {
  const ByteView src = ctx.source;
  const bool first_pass = collector == nullptr;
  TableResult out;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> kept_end;
  for (;;) {
    lx.skip_whitespace();
    if (lx.expect_keyword("trailer")) {
      lx.values_parsed = 0;
      auto t = parse_object(lx);
      if (!t) return std::unexpected(std::move(t.error()));
      if (Dictionary* d = t->as_dictionary()) out.trailer = std::move(*d);
      else if (Stream* s = t->as_stream()) out.trailer = std::move(s->dictionary);
      else return std::unexpected(syntax("trailer is not a dictionary", lx.position));
      return out;
    }
    lx.values_parsed = 0;
    auto a = parse_object(lx);
    lx.values_parsed = 0;
    auto b = parse_object(lx);
    if (!a || !b || !a->as_integer() || !b->as_integer())
      return std::unexpected(syntax("bad xref subsection header", lx.position));
    const std::int64_t f = *a->as_integer();
    const std::int64_t c = *b->as_integer();
    if (f < 0 || f > 0xFFFFFFFFll || c < 0 || c > static_cast<std::int64_t>(kMaxSubsectionRows) ||
        f + c > 0x100000000ll)
      return std::unexpected(syntax("invalid xref object range", lx.position));
    const std::uint32_t start = renumbered_subsection_start(src, ctx.header_offset, lx.position, f, c);
    if (first_pass) {
      total += static_cast<std::uint64_t>(c);
      if (total > kFirstPassMaxEntries) {
        out.not_regular_at_once = true;
        return out;
      }
      if (start != f) out.section.renumbered = true;
    } else if (start != f) {
      warnings->push_back(fmt::format(
          "xref subsection at {} is numbered from 1 but begins with object 0's entry; read from 0", offset));
    }

    std::optional<std::size_t> first_row, previous_row;
    std::uint64_t stride = 0;
    for (std::int64_t i = 0; i < c; ++i) {
      const auto number = static_cast<std::uint32_t>(start + static_cast<std::uint64_t>(i));
      if (collector) collector->count_row();
      lx.skip_whitespace();
      const std::size_t row_start = lx.position;
      const ByteView off = lx.read_token();
      lx.skip_whitespace();
      const ByteView gen = lx.read_token();
      lx.skip_whitespace();
      const ByteView type = lx.read_token();
      const bool is_n = type.size() == 1 && type[0] == 'n';
      const bool is_f = type.size() == 1 && type[0] == 'f';
      std::optional<std::uint64_t> offset_value;
      if (is_n) offset_value = number_token(off);
      if ((!is_n && !is_f) || (is_n && !offset_value)) return std::unexpected(syntax("bad xref entry", lx.position));

      if (first_pass) {
        if (!first_row) {
          first_row = row_start;
        } else if (previous_row && *previous_row == *first_row) {
          stride = row_start - *first_row;
        } else if (row_start - *previous_row != stride) {
          out.regular = false;
        }
        previous_row = row_start;
        if (is_n && *offset_value == 0) {
          if (number != 0) {
            out.not_regular_at_once = true;
            return out;
          }
          continue;
        }
        out.section.last_number = std::max(out.section.last_number, number);
        out.section.table_has_entries = true;
      } else {
        auto g = u32_token(gen);
        const std::uint16_t generation = g ? cap16(*g) : 0;
        if (is_n) {
          if (*offset_value == 0) {
            if (number != 0) collector->suspect(number);
            continue;
          }
          collector->add(number, XrefEntry::in_use(*offset_value, generation));
        } else {
          collector->add(number, XrefEntry::free(generation));
        }
      }
    }
    if (first_pass && c > 0) {
      if (kept_end && start < *kept_end) out.regular = false;
      out.section.subsections.push_back(
          {*first_row, c == 1 ? 1 : stride, start, static_cast<std::uint32_t>(c)});
      kept_end = std::uint64_t{start} + static_cast<std::uint64_t>(c);
    }
  }
}

// ---------------------------------------------------------------- streams

struct StreamHeader {
  Stream stream;
  std::array<std::uint8_t, 3> widths{};
  std::uint64_t w = 0;
  std::vector<std::int64_t> pairs;  // first, count, first, count...
};

std::expected<StreamHeader, Error> read_stream_header(const XrefContext& ctx, std::uint64_t offset) {
  auto obj = read_indirect_object(ctx.source, nullptr, offset, no_length_resolver, ctx.endstream);
  if (!obj) return std::unexpected(std::move(obj.error()));
  Stream* s = obj->object.as_stream();
  if (!s) return std::unexpected(syntax("expected xref table or stream", offset));
  if (s->dictionary.get_name("Type") != std::optional<std::string_view>("XRef"))
    return std::unexpected(syntax("stream at startxref is not /Type /XRef", offset));
  const Object* w = s->dictionary.get("W");
  const Array* wa = w ? w->as_array() : nullptr;
  if (!wa || wa->size() < 3) return std::unexpected(syntax("xref stream /W invalid", offset));
  const auto widths = xref_field_widths(*wa);
  StreamHeader h;
  for (int i = 0; i < 3; ++i) h.widths[i] = static_cast<std::uint8_t>(widths[i]);
  h.w = std::uint64_t{h.widths[0]} + h.widths[1] + h.widths[2];
  if (h.w == 0) return std::unexpected(syntax("xref stream row width 0", offset));
  std::int64_t size = s->dictionary.get_integer("Size").value_or(0);
  if (size < 1) size = 0;
  const Object* index = s->dictionary.get("Index");
  if (index && index->as_array()) {
    h.pairs = index_array_numbers(*index->as_array());
    if (h.pairs.size() % 2) h.pairs.pop_back();
  } else {
    h.pairs = {0, size};
  }
  h.stream = std::move(*s);
  return h;
}

// The data of a stream section, as far as its pairs declare rows: the rows
// past them are never read, so a stream is decoded only that far, and only
// when it holds more is it decoded again within the section's `limit` to
// reach them. Every decode draws on the pass's budget.
std::expected<Bytes, Error> decode_declared_rows(const XrefContext& ctx, const Stream& stream, std::uint64_t w,
                                                 std::uint64_t declared_rows, std::uint64_t limit) {
  const std::uint64_t wanted = support::saturating_mul(declared_rows, w);
  if (wanted == 0) return Bytes{};
  auto attempt = [&](std::uint64_t cap) -> std::expected<std::optional<Bytes>, Error> {
    const std::uint64_t allowed = ctx.budget ? std::min(cap, ctx.budget->remaining) : cap;
    auto r = decode_within(stream, allowed);
    if (!r) return r;
    const std::uint64_t spent = *r ? (*r)->size() : allowed;
    if (ctx.budget) ctx.budget->remaining -= std::min(spent, ctx.budget->remaining);
    if (ctx.work) ctx.work->xref_bytes_decoded += spent;
    if (!*r && allowed < cap)
      return std::unexpected(
          Error::decode(fmt::format("cross-reference streams decode to more than {} bytes", kChainMaxDecoded)));
    return r;
  };
  std::optional<Bytes> data;
  if (wanted < limit) {
    auto r = attempt(wanted);
    if (!r) return std::unexpected(std::move(r.error()));
    data = std::move(*r);
  }
  if (!data) {
    auto r = attempt(limit);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::unexpected(decode_error(filters::FilterError::limit_exceeded(limit)));
    data = std::move(*r);
  }
  if (data->size() > wanted) {
    data->resize(static_cast<std::size_t>(wanted));
    data->shrink_to_fit();
  }
  return std::move(*data);
}

bool pair_in_range(std::int64_t first, std::int64_t count) {
  return first >= 0 && first <= 0xFFFFFFFFll && count >= 0 && static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) <= 0x100000000ull;
}

std::expected<std::optional<KeptSection>, Error> first_pass_stream(const XrefContext& ctx, std::uint64_t offset) {
  auto h = read_stream_header(ctx, offset);
  if (!h) return std::unexpected(std::move(h.error()));
  std::uint64_t total = 0;
  std::optional<std::uint64_t> previous_end;
  for (std::size_t i = 0; i < h->pairs.size(); i += 2) {
    const std::int64_t first = h->pairs[i], count = h->pairs[i + 1];
    if (!pair_in_range(first, count)) return std::unexpected(syntax("invalid xref object range", offset));
    total += static_cast<std::uint64_t>(count);
    if (total > kFirstPassMaxEntries) return std::optional<KeptSection>();
    if (count != 0) {
      if (previous_end && static_cast<std::uint64_t>(first) < *previous_end) return std::optional<KeptSection>();
      previous_end = static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count);
    }
  }
  if (total * h->w > kFirstPassMaxDecoded) return std::optional<KeptSection>();
  const std::uint64_t limit = std::min({h->w * kSecondPassMaxEntries, ctx.decode_limit, kFirstPassMaxDecoded});
  auto decoded = decode_declared_rows(ctx, h->stream, h->w, total, limit);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->capacity() > kFirstPassMaxDecoded) return std::optional<KeptSection>();

  KeptSection kept;
  XrefSection& sec = kept.section;
  sec.widths = h->widths;
  const std::uint64_t rows = decoded->size() / h->w;
  std::uint64_t taken = 0;
  for (std::size_t i = 0; i < h->pairs.size(); i += 2) {
    const auto first = static_cast<std::uint32_t>(h->pairs[i]);
    const std::uint64_t keep = std::min<std::uint64_t>(static_cast<std::uint64_t>(h->pairs[i + 1]), rows - taken);
    if (keep == 0) continue;
    sec.subsections.push_back({taken * h->w, h->w, first, static_cast<std::uint32_t>(keep)});
    taken += keep;
  }
  for (const auto& sub : sec.subsections) {
    for (std::uint64_t r = 0; r < sub.count; ++r) {
      const ByteView row(decoded->data() + sub.base + r * h->w, static_cast<std::size_t>(h->w));
      const std::uint64_t type = read_be_field(row, 0, sec.widths[0], 1);
      if (type > 2) return std::optional<KeptSection>();
      if (type == 1 && read_be_field(row, sec.widths[0], sec.widths[1], 0) == 0 && sub.first + r != 0)
        return std::optional<KeptSection>();
    }
    sec.last_number = std::max<std::uint32_t>(sec.last_number, static_cast<std::uint32_t>(sub.first + sub.count - 1));
  }
  sec.entry_count = taken;
  decoded->shrink_to_fit();
  sec.data = std::make_shared<const Bytes>(std::move(*decoded));
  kept.trailer = std::move(h->stream.dictionary);
  kept.is_stream = true;
  return std::optional<KeptSection>(std::move(kept));
}

std::expected<std::pair<Dictionary, bool>, Error> second_pass_stream(const XrefContext& ctx, std::uint64_t offset,
                                                                    SectionCollector& collector) {
  auto h = read_stream_header(ctx, offset);
  if (!h) return std::unexpected(std::move(h.error()));
  // The rows the pairs declare, up to the first pair out of range (which
  // fails the reader when its turn comes).
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < h->pairs.size(); i += 2) {
    if (!pair_in_range(h->pairs[i], h->pairs[i + 1])) break;
    declared = saturating_add(declared, static_cast<std::uint64_t>(h->pairs[i + 1]));
  }
  auto decoded =
      decode_declared_rows(ctx, h->stream, h->w, declared, std::min(h->w * kSecondPassMaxEntries, ctx.decode_limit));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < h->pairs.size(); i += 2) {
    const std::int64_t first = h->pairs[i], count = h->pairs[i + 1];
    if (!pair_in_range(first, count)) return std::unexpected(syntax("invalid xref object range", offset));
    for (std::int64_t k = 0; k < count; ++k) {
      if (decoded->size() - at < h->w) break;
      const ByteView row(decoded->data() + at, static_cast<std::size_t>(h->w));
      at += h->w;
      collector.count_row();
      const auto number = static_cast<std::uint32_t>(first + k);
      auto e = stream_row_entry(row, h->widths);
      if (!e) {
        collector.suspect(number);
        continue;
      }
      if (e->is_in_use() && e->offset == 0) {
        if (number != 0) collector.suspect(number);
        continue;
      }
      collector.add(number, *e);
    }
  }
  return std::pair<Dictionary, bool>(std::move(h->stream.dictionary), true);
}

}  // namespace

std::expected<std::optional<KeptSection>, Error> read_xref_section(const XrefContext& ctx, std::uint64_t offset) {
  Lexer lx(ctx.source, static_cast<std::size_t>(std::min<std::uint64_t>(offset, ctx.source.size())));
  if (!lx.expect_keyword("xref")) return first_pass_stream(ctx, offset);
  auto t = read_table(ctx, lx, offset, nullptr, nullptr);
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->not_regular_at_once || !t->regular) return std::optional<KeptSection>();
  KeptSection kept;
  kept.section = std::move(t->section);
  std::uint64_t total = 0;
  for (const auto& s : kept.section.subsections) total += s.count;
  kept.section.entry_count = total;
  kept.trailer = std::move(t->trailer);
  kept.is_stream = false;
  return std::optional<KeptSection>(std::move(kept));
}

std::expected<std::pair<Dictionary, bool>, Error> read_xref_section_into_map(
    const XrefContext& ctx, std::uint64_t offset, XrefMap& map, std::vector<std::uint32_t>& suspects,
    std::uint64_t& rows, std::vector<std::string>& warnings) {
  SectionCollector collector(map, suspects, rows);
  Lexer lx(ctx.source, static_cast<std::size_t>(std::min<std::uint64_t>(offset, ctx.source.size())));
  std::expected<std::pair<Dictionary, bool>, Error> result;
  if (!lx.expect_keyword("xref")) {
    result = second_pass_stream(ctx, offset, collector);
  } else if (auto t = read_table(ctx, lx, offset, &collector, &warnings)) {
    result = std::pair<Dictionary, bool>(std::move(t->trailer), false);
  } else {
    result = std::unexpected(std::move(t.error()));
  }
  collector.flush();
  return result;
}

}  // namespace sarnitex::cos
