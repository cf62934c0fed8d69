#include "maldrin_syntax/xref.hpp"

#include <cstring>

#include "maldrin_syntax/build.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;

std::optional<std::pair<std::uint32_t, std::uint32_t>> SyntaxReader::parse_subsection_header() {
  const std::uint64_t start = pos;
  skip_whitespace_and_comments();
  auto first = parse_number<std::uint32_t>();
  if (!first) {
    pos = start;
    return std::nullopt;
  }
  skip_whitespace_and_comments();
  auto count = parse_number<std::uint32_t>();
  if (!count) {
    pos = start;
    return std::nullopt;
  }
  skip_whitespace();
  return std::pair{*first, *count};
}

std::optional<std::uint64_t> maldrin_rfind(ByteView file, std::string_view needle, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, file.size());
  if (needle.empty() || end < needle.size()) return std::nullopt;
  std::uint64_t starts = end - needle.size() + 1;  // candidates start below this
  while (starts > 0) {
    const void* hit = memrchr(file.data(), needle[0], static_cast<std::size_t>(starts));
    if (!hit) return std::nullopt;
    const auto i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - file.data());
    if (std::memcmp(file.data() + i, needle.data(), needle.size()) == 0) return i;
    starts = i;
  }
  return std::nullopt;
}

void maldrin_xref_insert(SyntaxXrefMap& map, SyntaxObjRef id, const SyntaxXrefEntry& entry) { map[id] = entry; }

// ---------------------------------------------------------------- Prev

std::optional<std::uint32_t> maldrin_trailer_prev(ByteView file, const SyntaxDict& trailer,
                                                  const SyntaxXrefMap& section) {
  if (auto prev = trailer.get<std::int32_t>("Prev")) {
    if (*prev < 0) return std::nullopt;
    return static_cast<std::uint32_t>(*prev);
  }
  auto offset = trailer.find_key("Prev");
  if (!offset) return std::nullopt;
  SyntaxReader value(trailer.bytes().subspan(*offset));
  auto ref = value.parse_ref();
  if (!ref) return std::nullopt;
  auto it = section.find(*ref);
  if (it != section.end() && !it->second.compressed()) {
    SyntaxReader at(file);
    at.pos = std::min<std::uint64_t>(it->second.offset, file.size());
    if (auto object = maldrin_indirect_object_at<std::int32_t>(at, SyntaxContext())) {
      if (object->first == *ref && object->second >= 0) return static_cast<std::uint32_t>(object->second);
    }
  }
  // The reference's object number taken as the offset.
  const auto n = static_cast<std::int32_t>(ref->number);
  if (n < 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// ---------------------------------------------------------------- sections

namespace {

std::uint64_t big_endian(ByteView data, std::uint64_t at, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 8 | data[at + i];
  return v;
}

// A second or third field of 0, 1, 2, 3, 4 or 8 bytes; an 8-byte field must
// fit in 32 bits.
std::optional<std::uint32_t> field(ByteView data, std::uint64_t at, unsigned width) {
  if (width > 4 && width != 8) return std::nullopt;
  const std::uint64_t v = big_endian(data, at, width);
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// One section as read: its own entries, its trailer dictionary and the
// sections it links to.
struct SyntaxSection {
  SyntaxXrefMap entries;
  ByteView trailer;
  std::optional<std::uint64_t> prev;
  std::optional<std::uint64_t> stream;  // a classic table's XRefStm
};

std::optional<SyntaxSection> read_stream_section(ByteView file, SyntaxReader& reader, SyntaxFileState& state);
std::optional<SyntaxSection> read_classic_section(ByteView file, SyntaxReader& reader);

}  // namespace

bool maldrin_read_xref_stream_entries(ByteView data, std::uint64_t& pos, std::uint32_t first, std::uint32_t count,
                                      std::uint8_t w1, std::uint8_t w2, std::uint8_t w3, SyntaxXrefMap& section) {
  const std::uint64_t row = std::uint64_t{w1} + w2 + w3;
  if (row == 0) return false;
  if (pos > data.size() || data.size() - pos < row * count) return false;
  for (std::uint64_t i = 0; i < count; ++i, pos += row) {
    const std::uint64_t number = std::uint64_t{first} + i;
    if (number >= (std::uint64_t{1} << 31)) return false;
    const std::uint64_t type = w1 == 0 ? 1 : big_endian(data, pos, w1);
    if (type == 0) continue;
    if (type != 1 && type != 2) return false;
    auto second = field(data, pos + w1, w2);
    auto third = field(data, pos + w1 + w2, w3);
    if (!second || !third) return false;
    const SyntaxObjRef id{static_cast<std::uint32_t>(number), 0};
    if (type == 1) {
      maldrin_xref_insert(section, {id.number, *third}, SyntaxXrefEntry::in_file(*second));
    } else {
      if (w2 == 0) return false;
      maldrin_xref_insert(section, id, SyntaxXrefEntry::in_object_stream(*second, *third));
    }
  }
  return true;
}

std::optional<ByteView> maldrin_read_xref_section(ByteView file, std::uint64_t offset, SyntaxXrefMap& table,
                                                  SyntaxVisited& visited) {
  // The chain is walked newest first without recursion, so that each
  // section's decoded data is gone before the next section is read. The
  // newest entry of an object wins: a section's own entries, then its
  // XRefStm stream and what that links to, then its Prev chain. A section
  // reached twice, one beyond the limit or one that cannot be read fails
  // the whole chain.
  std::optional<ByteView> newest;
  std::vector<std::uint64_t> pending{offset};
  while (!pending.empty()) {
    const std::uint64_t at = pending.back();
    pending.pop_back();
    if (!visited.offsets.insert(at).second) return std::nullopt;
    if (++visited.count > kMaxXrefSections) return std::nullopt;
    SyntaxReader reader(file);
    reader.endstreams = &visited.state.endstreams();
    reader.pos = std::min<std::uint64_t>(at, file.size());
    reader.skip_whitespace_and_comments();
    SyntaxReader probe = reader;
    std::optional<SyntaxSection> section = probe.parse_object_id() ? read_stream_section(file, reader, visited.state)
                                                                    : read_classic_section(file, reader);
    if (!section) return std::nullopt;
    for (const auto& [id, entry] : section->entries) table.try_emplace(id, entry);
    if (!newest) newest = section->trailer;
    if (section->prev) pending.push_back(*section->prev);
    if (section->stream) pending.push_back(*section->stream);
  }
  return newest;
}

namespace {

std::optional<SyntaxSection> read_stream_section(ByteView file, SyntaxReader& reader, SyntaxFileState& state) {
  const SyntaxContext detached;
  auto object = maldrin_indirect_object_at<SyntaxStream>(reader, detached);
  if (!object) return std::nullopt;
  const SyntaxStream& stream = object->second;
  const SyntaxDict& dict = stream.dict();
  auto size = dict.get<std::uint32_t>("Size");
  if (!size) return std::nullopt;
  auto w = dict.get<FixedArray<std::uint8_t, 3>>("W");
  if (!w || w->values[0] > 8 || w->values[1] > 8) return std::nullopt;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> subsections;
  if (auto index = dict.get<SyntaxArray>("Index")) {
    SyntaxArrayIter it = index->iter();
    for (;;) {
      auto first = it.next<std::uint32_t>();
      if (!first) break;
      auto count = it.next<std::uint32_t>();
      if (!count) break;
      subsections.emplace_back(*first, *count);
    }
  } else {
    subsections.emplace_back(0, *size);
  }
  // The data is decoded only as far as the declared rows reach (with room
  // for a PNG predictor's tag byte on each) and within the file's budget.
  std::uint64_t rows = 0;
  for (const auto& [first, count] : subsections) rows += count;
  const std::uint64_t row = std::uint64_t{w->values[0]} + w->values[1] + w->values[2];
  const std::uint64_t cap = support::saturating_mul(rows, row + 1);
  support::Bytes data;
  if (cap > 0) {
    auto decoded = maldrin_budgeted_stream_data(stream, state.decode_budget(), cap);
    if (!decoded) return std::nullopt;
    data = std::move(*decoded);
  }

  SyntaxSection section;
  std::uint64_t pos = 0;
  for (const auto& [first, count] : subsections)
    if (!maldrin_read_xref_stream_entries(data, pos, first, count, w->values[0], w->values[1], w->values[2],
                                          section.entries))
      return std::nullopt;
  section.prev = maldrin_trailer_prev(file, dict, section.entries);
  section.trailer = dict.bytes();
  return section;
}

// Ten digits (an offset within 32 bits) or five (a generation).
std::optional<std::uint32_t> digits(ByteView file, std::uint64_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint8_t b = file[at + i];
    if (!is_digit(b)) return std::nullopt;
    v = v * 10 + (b - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<SyntaxSection> read_classic_section(ByteView file, SyntaxReader& reader) {
  if (!reader.match_literal("xref")) return std::nullopt;
  reader.skip_whitespace();
  const std::uint64_t entries_start = reader.pos;

  // First pass: jump over the subsections to the trailer.
  for (;;) {
    auto header = reader.parse_subsection_header();
    if (!header) break;
    auto jump = support::checked_mul<std::uint64_t>(header->second, 20);
    if (!jump) return std::nullopt;
    auto next = support::checked_add<std::uint64_t>(reader.pos, *jump);
    if (!next) return std::nullopt;
    reader.pos = *next;
  }
  reader.skip_whitespace();
  if (!reader.match_literal("trailer")) return std::nullopt;
  reader.skip_whitespace();
  const SyntaxContext detached;
  auto trailer = reader.parse_dict(detached, kDictOpen, kDictClose);
  if (!trailer) return std::nullopt;

  // Second pass: the entries at their fixed positions.
  SyntaxSection section;
  SyntaxReader rows(file);
  rows.pos = entries_start;
  for (;;) {
    auto header = rows.parse_subsection_header();
    if (!header) break;
    const auto [first, count] = *header;
    if (!support::checked_add<std::uint32_t>(first, count)) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t at = rows.pos;
      if (at > file.size() || file.size() - at < 20) return std::nullopt;
      auto offset = digits(file, at, 10);
      auto generation = digits(file, at + 11, 5);
      if (!offset || !generation) return std::nullopt;
      if (file[at + 17] == 'n')
        maldrin_xref_insert(section.entries, {first + i, *generation}, SyntaxXrefEntry::in_file(*offset));
      rows.pos = at + 20;
    }
  }

  section.prev = maldrin_trailer_prev(file, *trailer, section.entries);
  if (auto stm = trailer->get<std::int32_t>("XRefStm")) {
    if (*stm < 0) return std::nullopt;  // outside the file
    section.stream = static_cast<std::uint64_t>(*stm);
  }
  section.trailer = trailer->bytes();
  return section;
}

}  // namespace

// ---------------------------------------------------------------- loading

std::expected<SyntaxLoaded, SyntaxLoadFailure> maldrin_load_document(support::SharedBytes file, ByteView password,
                                                                    SharedFileState state) {
  state = maldrin_file_state(file, std::move(state));
  const ByteView bytes = file.view();
  const SyntaxLoadFailure plain;
  auto at = maldrin_rfind(bytes, "startxref", bytes.size());
  if (!at) return std::unexpected(plain);
  SyntaxReader reader(bytes);
  reader.pos = *at + 9;
  reader.skip_whitespace_and_comments();
  auto offset = reader.parse_number<std::int32_t>();
  if (!offset || *offset < 0) return std::unexpected(plain);

  SyntaxXrefMap table;
  SyntaxVisited visited{*state};
  auto trailer = maldrin_read_xref_section(bytes, static_cast<std::uint64_t>(*offset), table, visited);
  if (!trailer) return std::unexpected(plain);
  bool linked = false;
  {
    SyntaxReader t(*trailer);
    if (auto dict = t.parse_dict(SyntaxContext(), kDictOpen, kDictClose))
      linked = maldrin_trailer_prev(bytes, *dict, SyntaxXrefMap{}).has_value();
  }

  auto built = maldrin_build_document(file, std::move(table), *trailer, false, password, state);
  if (!built) return std::unexpected(built.error());
  SyntaxLoaded loaded{std::move(*built), false};
  if (linked) return loaded;
  const SyntaxContext context = loaded.document.context();
  if (resolve_chain<SyntaxDict>(context, loaded.document.fields().page_tree_root)) return loaded;
  // The newest update has no link back and the pages are out of reach:
  // when the file was updated at least once, rebuild the table by scanning.
  if (maldrin_rfind(bytes, "startxref", *at + 8)) {
    maldrin_xref_repair_on_miss(loaded.document.data());
    loaded.rebuilt_after_load = true;
  }
  return loaded;
}

// ---------------------------------------------------------------- late objects, header

bool maldrin_has_late_objects(ByteView file) {
  auto at = maldrin_rfind(file, "startxref", file.size());
  if (!at || file.size() - *at <= 4096) return false;
  const std::uint64_t start = *at + 9;
  auto is_delimiter_after = [](std::uint8_t b) {
    return is_whitespace(b) || b == '%' || b == '(' || b == ')' || b == '/' || b == '<' || b == '>' || b == '[' ||
           b == ']' || b == '{' || b == '}';
  };
  // Digits at `i`: their end when they read as a 32-bit number.
  auto number_end = [&](std::uint64_t i) -> std::optional<std::uint64_t> {
    std::uint64_t v = 0;
    const std::uint64_t from = i;
    while (i < file.size() && is_digit(file[i])) {
      v = v * 10 + (file[i] - '0');
      if (v > 0xFFFFFFFFu) return std::nullopt;
      ++i;
    }
    if (i == from) return std::nullopt;
    return i;
  };
  auto spaces_end = [&](std::uint64_t i) -> std::optional<std::uint64_t> {
    const std::uint64_t from = i;
    while (i < file.size() && is_whitespace(file[i])) ++i;
    if (i == from) return std::nullopt;
    return i;
  };
  for (std::uint64_t i = start; i < file.size(); ++i) {
    if (!is_digit(file[i])) continue;
    if (i != start && file[i - 1] != '>' && !is_whitespace(file[i - 1])) continue;
    auto p = number_end(i);
    if (!p) continue;
    p = spaces_end(*p);
    if (!p || *p >= file.size() || !is_digit(file[*p])) continue;
    while (*p < file.size() && is_digit(file[*p])) ++*p;
    p = spaces_end(*p);
    if (!p || file.size() - *p < 3 || std::memcmp(file.data() + *p, "obj", 3) != 0) continue;
    const std::uint64_t after = *p + 3;
    if (after == file.size() || is_delimiter_after(file[after])) return true;
  }
  return false;
}

PdfVersion maldrin_header_version(ByteView file) {
  const ByteView window = file.first(std::min<std::size_t>(file.size(), 2000));
  if (window.size() < 5) return PdfVersion::Unknown;
  const void* hit = memmem(window.data(), window.size(), "%PDF-", 5);
  if (!hit) return PdfVersion::Unknown;
  const std::uint64_t at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - window.data());
  if (window.size() - at < 8) return PdfVersion::Unknown;
  return maldrin_catalog_version(window.subspan(at + 5, 3));
}

}  // namespace sarnitex::maldrin_syntax
