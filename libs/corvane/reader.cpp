#include "corvane/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <set>

#include "corvane/container_cache.hpp"
#include "corvane/decode.hpp"
#include "corvane/load.hpp"
#include "corvane/object_stream.hpp"
#include "corvane/parser.hpp"
#include "corvane/resolve.hpp"
#include "support/numeric.hpp"
#include "support/log.hpp"

namespace sarnitex::corvane {
namespace {

constexpr std::string_view kTarget = "corvane::reader";

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

bool starts_with(ByteView in, std::size_t pos, std::string_view word) {
  return pos <= in.size() && in.size() - pos >= word.size() &&
         std::memcmp(in.data() + pos, word.data(), word.size()) == 0;
}

std::optional<std::size_t> find_first(ByteView in, std::string_view word, std::size_t from = 0) {
  if (from > in.size()) return std::nullopt;
  const void* hit = memmem(in.data() + from, in.size() - from, word.data(), word.size());
  if (!hit) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - in.data());
}

// The last occurrence of `word` lying wholly inside [from, to).
std::optional<std::size_t> find_last(ByteView in, std::string_view word, std::size_t from, std::size_t to) {
  to = std::min(to, in.size());
  if (to < from || to - from < word.size()) return std::nullopt;
  for (std::size_t p = to - word.size() + 1; p-- > from;) {
    if (in[p] == static_cast<std::uint8_t>(word[0]) && std::memcmp(in.data() + p, word.data(), word.size()) == 0)
      return p;
  }
  return std::nullopt;
}

template <class T>
std::optional<std::pair<T, std::size_t>> digits(ByteView in, std::size_t pos) {
  std::size_t i = pos;
  T value = 0;
  while (i < in.size() && is_digit(in[i])) {
    if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, T(in[i] - '0'), &value))
      return std::nullopt;
    ++i;
  }
  if (i == pos) return std::nullopt;
  return std::pair{value, i};
}

// ---- Header ----------------------------------------------------------------------------

struct Header {
  std::size_t start = 0;
  std::string version;
};

std::expected<Header, CorvaneError> read_header(ByteView bytes) {
  Header h;
  if (auto at = find_first(bytes, "%PDF-")) h.start = *at;
  const ByteView in = bytes.subspan(h.start);
  const auto fail = std::unexpected(CorvaneError::parse(CorvaneParseError::InvalidFileHeader));
  if (!starts_with(in, 0, "%PDF-") || in.size() < 6) return fail;
  std::size_t i = 5;
  while (i < in.size() && (is_digit(in[i]) || in[i] == '.')) ++i;
  h.version.assign(reinterpret_cast<const char*>(in.data() + 5), i - 5);
  while (i < in.size() && in[i] != '\r' && in[i] != '\n') ++i;
  if (i >= in.size()) return fail;
  return h;
}

std::optional<std::string> header_marker(ByteView in) {
  auto lf = std::find(in.begin(), in.end(), '\n');
  if (lf == in.end() || lf + 1 == in.end() || *(lf + 1) != '%') return std::nullopt;
  auto begin = lf + 2;
  auto end = std::find_if(begin, in.end(), [](std::uint8_t b) { return b == '\r' || b == '\n'; });
  if (end == in.end()) return std::nullopt;
  if (!std::all_of(begin, end, [](std::uint8_t b) { return b >= 0x80; })) return std::nullopt;
  return std::string(begin, end);
}

// ---- startxref ----------------------------------------------------------------------------

std::expected<std::size_t, CorvaneError> locate_startxref(ByteView in) {
  const auto fail = std::unexpected(CorvaneError::xref(CorvaneXrefError::Start));
  const std::size_t tail = std::min<std::size_t>(in.size(), 512);
  auto eof = find_last(in, "%%EOF", in.size() - tail, in.size());
  if (!eof || *eof < 26) return fail;
  auto sx = find_last(in, "startxref", *eof - 25, *eof);
  if (!sx || *sx > *eof - 9) return fail;
  std::size_t i = *sx + 9;
  if (i < in.size() && in[i] == ' ') ++i;
  std::size_t eol = corvane_eol_length(in, i);
  if (eol == 0) return fail;
  i += eol;
  while (i < in.size() && in[i] == ' ') ++i;
  auto value = corvane_parse_integer(in.subspan(i));
  if (!value) return fail;
  i += value->end;
  while (i < in.size() && in[i] == ' ') ++i;
  eol = corvane_eol_length(in, i);
  if (eol == 0) return fail;
  i += eol;
  if (!starts_with(in, i, "%%EOF")) return fail;
  if (value->value < 0 || static_cast<std::uint64_t>(value->value) > in.size()) return fail;
  return static_cast<std::size_t>(value->value);
}

// ---- Classic sections ------------------------------------------------------------------------

std::optional<std::size_t> after_eol(ByteView in, std::size_t i) {
  const std::size_t n = corvane_eol_length(in, i);
  if (n == 0) return std::nullopt;
  return i + n;
}

// One entry line, or nothing when the text there is not one.
std::optional<std::pair<CorvaneXrefLine, std::size_t>> entry_line(ByteView in, std::size_t i) {
  auto offset = digits<std::uint32_t>(in, i);
  if (!offset || offset->second >= in.size() || in[offset->second] != ' ') return std::nullopt;
  auto generation = digits<std::uint32_t>(in, offset->second + 1);
  if (!generation || generation->second >= in.size() || in[generation->second] != ' ') return std::nullopt;
  std::size_t k = generation->second + 1;
  if (k >= in.size() || (in[k] != 'n' && in[k] != 'f')) return std::nullopt;
  CorvaneXrefLine line{offset->first, generation->first, in[k] == 'n'};
  ++k;
  if (starts_with(in, k, " \r") || starts_with(in, k, " \n") || starts_with(in, k, "\r\n")) {
    k += 2;
  } else if (k < in.size() && (in[k] == '\n' || in[k] == '\r')) {
    k += 1;
  } else {
    return std::nullopt;
  }
  return std::pair{line, k};
}

// Parts a to e of a classic section: the table and the trailer, or nothing.
std::optional<std::pair<CorvaneXrefTable, CorvaneDictionary>> classic_section(ByteView in) {
  if (!starts_with(in, 0, "xref")) return std::nullopt;
  std::size_t i = 4;
  if (i < in.size() && in[i] == ' ') ++i;
  auto next = after_eol(in, i);
  if (!next) return std::nullopt;
  i = *next;
  CorvaneXrefTable table;
  bool any = false;
  for (;;) {
    auto start = digits<std::uint64_t>(in, i);
    if (!start || start->second >= in.size() || in[start->second] != ' ') break;
    auto count = digits<std::uint32_t>(in, start->second + 1);
    if (!count) break;
    std::size_t k = count->second;
    if (k < in.size() && in[k] == ' ') ++k;
    auto body = after_eol(in, k);
    if (!body) break;
    i = *body;
    any = true;
    std::vector<CorvaneXrefLine> lines;
    while (auto line = entry_line(in, i)) {
      lines.push_back(line->first);
      i = line->second;
    }
    corvane_insert_xref_subsection(table, start->first, lines);
  }
  if (!any) return std::nullopt;
  i = corvane_skip_space(in, i);
  if (!starts_with(in, i, "trailer")) return std::nullopt;
  i = corvane_skip_space(in, i + 7);
  std::uint64_t budget = kValueBudget;
  auto trailer = corvane_parse_dictionary(in.subspan(i), budget, kMaxNesting);
  if (!trailer) return std::nullopt;
  return std::pair{std::move(table), std::move(trailer->value)};
}

// The Size of a section, low 32 bits.
std::optional<std::uint32_t> size_entry(const CorvaneDictionary& d) {
  auto* size = d.find("Size");
  auto* i = size ? size->as_integer() : nullptr;
  if (!i) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i));
}

std::uint64_t read_field(ByteView row, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < width; ++k) v = (v << 8) | row[at + k];
  return v;
}

// ---- The chain -------------------------------------------------------------------------------

std::expected<CorvaneSection, CorvaneError> read_chain(CorvaneReader& reader) {
  const ByteView in = reader.source;
  auto start = locate_startxref(in);
  if (!start) return std::unexpected(start.error());
  const std::size_t corrected = corvane_correct_xref_offset(reader, *start);
  reader.document.xref_start = corrected;

  auto newest = corvane_parse_xref_and_trailer(reader, corrected);
  if (!newest) return std::unexpected(newest.error());
  std::uint64_t& sections = reader.counters.xref_sections;
  sections = 1;
  std::set<std::int64_t> followed;
  std::optional<CorvaneObject> prev = newest->trailer.remove("Prev");
  // The chain ends, as at a repeated Prev, once it has read its most sections.
  while (prev && sections < kMaxXrefSections) {
    auto* value = prev->as_integer();
    if (!value) break;
    if (!followed.insert(*value).second) break;
    if (*value < 0 || static_cast<std::uint64_t>(*value) > in.size())
      return std::unexpected(CorvaneError::xref(CorvaneXrefError::PrevStart));
    auto older = corvane_parse_xref_and_trailer(reader, static_cast<std::size_t>(*value));
    if (!older) return std::unexpected(older.error());
    ++sections;
    corvane_merge_xref(newest->table, older->table);
    if (auto xref_stm = newest->trailer.remove("XRefStm")) {
      if (auto* at = xref_stm->as_integer()) {
        if (*at < 0 || static_cast<std::uint64_t>(*at) > in.size())
          return std::unexpected(CorvaneError::xref(CorvaneXrefError::StreamStart));
        auto stream = corvane_parse_xref_and_trailer(reader, static_cast<std::size_t>(*at));
        if (!stream) return std::unexpected(stream.error());
        ++sections;
        corvane_merge_xref(newest->table, stream->table);
      }
    }
    prev.reset();
    if (auto* p = older->trailer.find("Prev")) prev = *p;
  }

  std::uint64_t computed = 1;
  if (!newest->table.entries.empty()) {
    const std::uint32_t highest = newest->table.entries.rbegin()->first;
    if (highest == 0xFFFFFFFFu) return std::unexpected(CorvaneError::parse(CorvaneParseError::InvalidXref));
    computed = std::uint64_t{highest} + 1;
  }
  if (computed != newest->table.size) {
    if (support::log_enabled())
      support::log_warn(kTarget, fmt::format("Size entry of trailer dictionary is {}, correct value is {}.",
                                             newest->table.size, computed));
    newest->table.size = static_cast<std::uint32_t>(computed);
  }
  return newest;
}

}  // namespace

CorvaneReader::CorvaneReader() = default;
CorvaneReader::~CorvaneReader() = default;
CorvaneReader::CorvaneReader(CorvaneReader&&) noexcept = default;
CorvaneReader& CorvaneReader::operator=(CorvaneReader&&) noexcept = default;

std::optional<std::pair<std::uint32_t, std::uint16_t>> corvane_parse_object_header(ByteView in) {
  const auto header_space = [](std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; };
  std::size_t i = 0;
  std::uint64_t number = 0;
  while (i < in.size() && is_digit(in[i]) && i < 10) number = number * 10 + (in[i++] - '0');
  if (i == 0 || (i < in.size() && is_digit(in[i])) || number > 0xFFFFFFFFull) return std::nullopt;
  const std::size_t ws1 = i;
  while (i < in.size() && header_space(in[i])) ++i;
  if (i == ws1) return std::nullopt;
  const std::size_t g0 = i;
  std::uint32_t generation = 0;
  while (i < in.size() && is_digit(in[i]) && i - g0 < 5) generation = generation * 10 + (in[i++] - '0');
  if (i == g0 || (i < in.size() && is_digit(in[i])) || generation > 65535) return std::nullopt;
  const std::size_t ws2 = i;
  while (i < in.size() && header_space(in[i])) ++i;
  if (i == ws2 || !starts_with(in, i, "obj")) return std::nullopt;
  i += 3;
  if (i < in.size() && (is_digit(in[i]) || ((in[i] | 0x20) >= 'a' && (in[i] | 0x20) <= 'z'))) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(number), static_cast<std::uint16_t>(generation)};
}

std::size_t corvane_correct_xref_offset(const CorvaneReader& reader, std::size_t offset) {
  const ByteView in = reader.source;
  if (offset >= in.size() || starts_with(in, offset, "xref") || corvane_parse_object_header(in.subspan(offset)))
    return offset;
  const std::size_t lo = offset > 64 ? offset - 64 : 0;
  const std::size_t hi_end = std::min(offset + 64, in.size());
  if (hi_end < 5) return offset;
  const std::size_t hi = hi_end - 5;
  std::optional<std::size_t> best;
  for (std::size_t p = lo; p <= hi; ++p) {
    if (!starts_with(in, p, "xref")) continue;
    if (p >= 5 && starts_with(in, p - 5, "start")) continue;
    const std::size_t distance = p > offset ? p - offset : offset - p;
    const std::size_t best_distance = best ? (*best > offset ? *best - offset : offset - *best) : 0;
    if (!best || distance < best_distance) best = p;
  }
  if (!best) return offset;
  if (support::log_enabled())
    support::log_warn(kTarget,
                      fmt::format("Cross-reference offset {} does not point at an xref section; using nearby offset {} "
                                  "instead.",
                                  offset, *best));
  return *best;
}

void corvane_xref_insert(CorvaneXrefTable& table, std::uint32_t number, CorvaneXrefEntry entry) {
  table.entries[number] = entry;
  const std::uint32_t next = number == 0xFFFFFFFFu ? number : number + 1;
  table.size = std::max(table.size, next);
}

void corvane_insert_xref_subsection(CorvaneXrefTable& table, std::uint64_t start,
                                    const std::vector<CorvaneXrefLine>& lines) {
  std::size_t beyond = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::uint64_t number;
    if (__builtin_add_overflow(start, static_cast<std::uint64_t>(k), &number) || number > 0xFFFFFFFFull) {
      ++beyond;
      continue;
    }
    const CorvaneXrefLine& line = lines[k];
    if (!line.in_use || line.generation > 65535) continue;
    corvane_xref_insert(table, static_cast<std::uint32_t>(number),
                        CorvaneXrefEntry::in_file(line.offset, static_cast<std::uint16_t>(line.generation)));
  }
  if (beyond > 0 && support::log_enabled())
    support::log_warn("corvane::parser",
                      fmt::format("cross-reference subsection starting at {} has {} entr{} with an object number "
                                  "beyond u32; skipping",
                                  start, beyond, beyond == 1 ? "y" : "ies"));
}

void corvane_merge_xref(CorvaneXrefTable& newer, const CorvaneXrefTable& older) {
  for (const auto& [number, entry] : older.entries) newer.entries.emplace(number, entry);
}

std::expected<CorvaneSection, CorvaneError> corvane_decode_xref_stream_entries(CorvaneStream& stream,
                                                                               std::optional<std::size_t> limit) {
  return corvane_decode_xref_stream_entries(stream, limit, nullptr);
}

std::expected<CorvaneSection, CorvaneError> corvane_decode_xref_stream_entries(CorvaneStream& stream,
                                                                               std::optional<std::size_t> limit,
                                                                               CorvaneByteBudget* budget) {
  const auto invalid = std::unexpected(CorvaneError::parse(CorvaneParseError::InvalidXref));
  // Size, Index and W tell how many rows the section has, and so how many
  // decoded bytes it can use; nothing beyond them is decoded.
  auto size = size_entry(stream.dict);
  if (!size) return invalid;
  CorvaneSection out;
  out.table.size = *size;

  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  bool index_ok = false;
  if (auto* index = stream.dict.find("Index"))
    if (auto* items = index->as_array()) {
      index_ok = std::all_of(items->begin(), items->end(), [](const CorvaneObject& o) { return o.as_integer(); });
      if (index_ok)
        for (std::size_t k = 0; k + 1 < items->size(); k += 2)
          pairs.emplace_back(*(*items)[k].as_integer(), *(*items)[k + 1].as_integer());
    }
  if (!index_ok) pairs = {{0, *stream.dict.find("Size")->as_integer()}};

  std::array<std::size_t, 3> w{};
  auto* w_entry = stream.dict.find("W");
  auto* w_items = w_entry ? w_entry->as_array() : nullptr;
  if (!w_items || w_items->size() < 3) return invalid;
  for (std::size_t k = 0; k < 3; ++k) {
    auto* v = (*w_items)[k].as_integer();
    if (!v || *v < 0 || *v > 8) return invalid;
    w[k] = static_cast<std::size_t>(*v);
  }
  const std::size_t row = w[0] + w[1] + w[2];
  if (row == 0) return invalid;

  std::int64_t total = 0;
  for (const auto& [first, count] : pairs) {
    if (count < 0 || __builtin_add_overflow(total, count, &total)) return invalid;
  }
  // The rows must fit in the content at max(row, 3) bytes each.
  const std::size_t wanted = support::saturating_mul<std::size_t>(static_cast<std::size_t>(total), std::max<std::size_t>(row, 3));

  if (stream.dict.contains("Filter")) {
    auto decoded = corvane_decode_stream(stream, {.limit = limit, .keep = wanted, .budget = budget});
    if (!decoded) return std::unexpected(decoded.error());
    stream.dict.remove("DecodeParms");
    stream.dict.remove("Filter");
    corvane_set_stream_content(stream, std::move(*decoded));
  }
  if (static_cast<std::uint64_t>(total) > stream.content.size() / std::max<std::size_t>(row, 3)) return invalid;
  const ByteView data = stream.content;
  std::size_t pos = 0;
  for (const auto& [first, count] : pairs) {
    for (std::int64_t k = 0; k < count; ++k) {
      if (data.size() - pos < row)
        return std::unexpected(CorvaneError::io({CorvaneIoError::Kind::UnexpectedEof, "failed to fill whole buffer"}));
      const std::uint64_t type = w[0] == 0 ? 1 : read_field(data, pos, w[0]);
      const std::uint64_t f2 = read_field(data, pos + w[0], w[1]);
      const std::uint64_t f3 = read_field(data, pos + w[0] + w[1], w[2]);
      pos += row;
      const auto number = static_cast<std::uint32_t>(static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(k));
      if (type == 1) {
        corvane_xref_insert(out.table, number,
                            CorvaneXrefEntry::in_file(static_cast<std::uint32_t>(f2), static_cast<std::uint16_t>(f3)));
      } else if (type == 2) {
        corvane_xref_insert(out.table, number,
                            CorvaneXrefEntry::compressed(static_cast<std::uint32_t>(f2), static_cast<std::uint16_t>(f3)));
      }
    }
  }
  out.trailer = stream.dict;
  out.trailer.remove("Length");
  out.trailer.remove("W");
  out.trailer.remove("Index");
  return out;
}

std::expected<CorvaneSection, CorvaneError> corvane_parse_xref_and_trailer(const CorvaneReader& reader,
                                                                           std::size_t offset) {
  const std::size_t at = corvane_correct_xref_offset(reader, offset);
  const ByteView in = reader.source.subspan(std::min(at, reader.source.size()));
  if (auto classic = classic_section(in)) {
    auto size = size_entry(classic->second);
    if (!size) return std::unexpected(CorvaneError::parse(CorvaneParseError::InvalidTrailer));
    classic->first.size = *size;
    return CorvaneSection{std::move(classic->first), std::move(classic->second)};
  }
  CorvaneResolutionSet resolving;
  CorvaneIndirectOptions options;
  options.offset = at;
  options.reader = &reader;
  options.resolving = &resolving;
  auto object = corvane_parse_indirect_object(in, options);
  if (!object) return std::unexpected(CorvaneError::parse(CorvaneParseError::InvalidTrailer));
  CorvaneStream* stream = object->second.as_stream();
  if (!stream) return std::unexpected(CorvaneError::parse(CorvaneParseError::InvalidXref));
  return corvane_decode_xref_stream_entries(*stream, reader.decode_limit, reader.decode_budget.get());
}

namespace {

std::expected<CorvaneDocument, CorvaneError> read_document(CorvaneReader& reader) {
  auto header = read_header(reader.source);
  if (!header) return std::unexpected(header.error());
  reader.source = reader.source.subspan(header->start);
  if (auto marker = header_marker(reader.source)) reader.document.header_marker = std::move(*marker);

  auto chain = read_chain(reader);
  if (!chain) {
    const std::size_t n = reader.source.size();
    std::optional<CorvaneSection> rebuilt;
    if (n != 0 && n < (std::uint64_t{1} << 32))
      rebuilt = corvane_rebuild_xref(reader, chain.error(), &reader.counters.repair_bytes);
    if (!rebuilt) return std::unexpected(chain.error());
    reader.document.xref_start = 0;
    chain = std::move(*rebuilt);
  }

  CorvaneDocument& doc = reader.document;
  doc.version = std::move(header->version);
  doc.max_id = chain->table.size == 0 ? 0 : chain->table.size - 1;
  doc.trailer = std::move(chain->trailer);
  doc.xref = std::move(chain->table);

  for (const auto& [number, entry] : doc.xref.entries)
    if (entry.kind == CorvaneXrefEntry::Kind::InFile) reader.sorted_offsets.push_back(entry.first);
  std::sort(reader.sorted_offsets.begin(), reader.sorted_offsets.end());
  reader.sorted_offsets.erase(std::unique(reader.sorted_offsets.begin(), reader.sorted_offsets.end()),
                              reader.sorted_offsets.end());

  if (!reader.container_cache) reader.container_cache = std::make_unique<CorvaneContainerCache>();
  auto loaded = doc.trailer.contains("Encrypt") ? corvane_load_objects(reader) : corvane_load_unencrypted(reader);
  if (!loaded) return std::unexpected(loaded.error());
  if (!reader.document.objects.empty())
    reader.document.max_id = std::max(reader.document.max_id, reader.document.objects.rbegin()->first.number);
  return std::move(reader.document);
}

}  // namespace

std::expected<CorvaneDocument, CorvaneError> corvane_read_document(CorvaneReader reader) {
  return corvane_read_document(std::move(reader), nullptr);
}

std::expected<CorvaneDocument, CorvaneError> corvane_read_document(CorvaneReader reader, CorvaneReadCounters* counters) {
  if (!reader.decode_budget)
    reader.decode_budget = std::make_unique<CorvaneByteBudget>(support::saturating_add<std::uint64_t>(
        kDecodeBudgetFloor, support::saturating_mul<std::uint64_t>(reader.source.size(), kDecodeBudgetPerFileByte)));
  if (!reader.overrun_budget)
    reader.overrun_budget = std::make_unique<CorvaneByteBudget>(
        support::saturating_mul<std::uint64_t>(reader.source.size(), kOverrunBytesPerFileByte));
  if (!reader.object_parse_bytes) reader.object_parse_bytes = std::make_unique<std::atomic<std::uint64_t>>(0);
  if (!reader.content_budget)
    reader.content_budget = std::make_unique<CorvaneByteBudget>(
        support::saturating_mul<std::uint64_t>(reader.source.size(), kStreamBytesPerFileByte));
  std::expected<CorvaneDocument, CorvaneError> result = std::unexpected(CorvaneError(CorvaneError::Kind::IO));
  try {
    result = read_document(reader);
  } catch (const std::bad_alloc&) {
    // A file that asks for more memory than there is gets the reader's
    // error, not an abort.
    result = std::unexpected(CorvaneError::io({CorvaneIoError::Kind::Other, "memory allocation failed"}));
  }
  reader.counters.decoded_bytes = reader.decode_budget->produced();
  reader.counters.stream_bytes = reader.content_budget->spent();
  reader.counters.object_bytes = reader.object_parse_bytes->load();
  if (counters) *counters = reader.counters;
  return result;
}

std::expected<CorvaneDocument, CorvaneError> corvane_read_document(ByteView bytes, const CorvaneReadOptions& options) {
  CorvaneReader reader;
  reader.source = bytes;
  reader.password = options.password;
  reader.decode_limit = options.decode_limit;
  reader.workers = options.workers;
  return corvane_read_document(std::move(reader), options.counters);
}

}  // namespace sarnitex::corvane
