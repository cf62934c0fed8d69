#include "testsupport/pdf_builder.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "support/numeric.hpp"

namespace sarnitex::testsupport {

namespace {

bool is_regular_byte(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\f': case '\r': case ' ':
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return false;
    default:
      return true;
  }
}

// True when the dictionary text names the key (e.g. "Length", not "Length1").
bool has_key(std::string_view entries, std::string_view key) {
  const std::string needle = "/" + std::string(key);
  for (std::size_t at = entries.find(needle); at != std::string_view::npos; at = entries.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if (end == entries.size() || !is_regular_byte(entries[end])) return true;
  }
  return false;
}

// The non-empty parts, separated by one space.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string dictionary(const std::vector<std::string>& parts) {
  const std::string inner = join(parts);
  return inner.empty() ? "<< >>" : "<< " + inner + " >>";
}

std::string zlib_compress(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

unsigned bytes_for(std::uint64_t v) {
  unsigned n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// `width` bytes of the value, big-endian; bytes beyond the eighth are zero.
void put_field(std::string& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
}

void apply_replacements(std::vector<XrefEntry>& list, const std::map<std::uint64_t, XrefEntry>& replace) {
  for (const auto& [number, entry] : replace) {
    bool found = false;
    for (auto& e : list) {
      if (e.number == number) {
        e = entry;
        found = true;
      }
    }
    if (!found) {
      auto at = std::find_if(list.begin(), list.end(), [&](const XrefEntry& e) { return e.number > number; });
      list.insert(at, entry);
    }
  }
}

// Pairs (first, count) for the runs of consecutive numbers, in list order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> runs(const std::vector<XrefEntry>& list) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& e : list) {
    if (!out.empty() && out.back().first + out.back().second == e.number)
      ++out.back().second;
    else
      out.emplace_back(e.number, 1);
  }
  return out;
}

}  // namespace

XrefEntry XrefEntry::free(std::uint64_t number, std::uint64_t generation, std::uint64_t next) {
  return {number, 0, next, generation};
}
XrefEntry XrefEntry::in_use(std::uint64_t number, std::uint64_t offset, std::uint64_t generation) {
  return {number, 1, offset, generation};
}
XrefEntry XrefEntry::compressed(std::uint64_t number, std::uint64_t stream, std::uint64_t index) {
  return {number, 2, stream, index};
}

PdfBuilder::PdfBuilder(std::string header) : data_(std::move(header)) {}

PdfBuilder PdfBuilder::minimal(int pages) {
  PdfBuilder b;
  const int count = std::max(pages, 0);
  std::string kids;
  for (int i = 0; i < count; ++i) kids += fmt::format("{}{} 0 R", i ? " " : "", 3 + 2 * i);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count));
  for (int i = 0; i < count; ++i) {
    b.object(3 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R >>",
                                    4 + 2 * i));
    b.stream(4 + 2 * i, "", fmt::format("q 0.5 g {} 72 144 144 re f Q\n", 72 + 10 * i));
  }
  b.xref_table("/Root 1 0 R");
  return b;
}

std::uint64_t PdfBuilder::raw(std::string_view bytes) {
  const std::uint64_t at = offset();
  data_ += bytes;
  return at;
}

std::uint64_t PdfBuilder::object(std::uint64_t num, std::string_view body, std::uint64_t gen) {
  const std::uint64_t at = offset();
  data_ += fmt::format("{} {} obj\n", num, gen);
  data_ += body;
  data_ += "\nendobj\n";
  record_pending(XrefEntry::in_use(num, at, gen));
  return at;
}

std::uint64_t PdfBuilder::stream(std::uint64_t num, std::string_view dict_entries, std::string_view data,
                                 std::uint64_t gen) {
  std::string body = dictionary(
      {std::string(dict_entries), has_key(dict_entries, "Length") ? "" : fmt::format("/Length {}", data.size())});
  body += "\nstream\n";
  body += data;
  body += "\nendstream";
  return object(num, body, gen);
}

std::uint64_t PdfBuilder::flate_stream(std::uint64_t num, std::string_view dict_entries, std::string_view data,
                                       std::uint64_t gen) {
  std::string entries(dict_entries);
  if (!entries.empty()) entries += ' ';
  entries += "/Filter /FlateDecode";
  return stream(num, entries, zlib_compress(data), gen);
}

std::uint64_t PdfBuilder::object_stream(std::uint64_t num,
                                        const std::vector<std::pair<std::uint64_t, std::string>>& members,
                                        bool flate) {
  std::string table;
  std::string bodies;
  for (const auto& [n, body] : members) {
    table += fmt::format("{}{} {}", table.empty() ? "" : " ", n, bodies.size());
    bodies += body;
    bodies += '\n';
  }
  table += '\n';
  const std::string entries = fmt::format("/Type /ObjStm /N {} /First {}", members.size(), table.size());
  const std::uint64_t at = flate ? flate_stream(num, entries, table + bodies) : stream(num, entries, table + bodies);
  for (std::size_t i = 0; i < members.size(); ++i) record_pending(XrefEntry::compressed(members[i].first, num, i));
  return at;
}

void PdfBuilder::record(const XrefEntry& entry) { record_pending(entry); }

void PdfBuilder::record_pending(const XrefEntry& entry) {
  pending_[entry.number] = entry;
  all_[entry.number] = entry;
}

std::vector<XrefEntry> PdfBuilder::pending_entries() const {
  std::vector<XrefEntry> list;
  if (!previous_section_ && !pending_.contains(0)) list.push_back(XrefEntry::free(0, 65535));
  for (const auto& [n, e] : pending_) list.push_back(e);
  // Link the free entries in number order; the last one points back at 0.
  XrefEntry* before = nullptr;
  for (auto& e : list) {
    if (e.type != 0) continue;
    if (before) before->field2 = e.number;
    e.field2 = 0;
    before = &e;
  }
  return list;
}

std::optional<XrefEntry> PdfBuilder::entry(std::uint64_t num) const {
  auto it = all_.find(num);
  if (it == all_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t PdfBuilder::size_for(const std::vector<XrefEntry>& listed) const {
  std::uint64_t largest = all_.empty() ? 0 : all_.rbegin()->first;
  for (const auto& e : listed) largest = std::max(largest, e.number);
  return support::saturating_add<std::uint64_t>(largest, 1);
}

std::string PdfBuilder::trailer_keys(std::string_view entries, std::uint64_t size, bool fill_size,
                                     bool fill_prev) const {
  std::vector<std::string> keys;
  if (fill_size && !has_key(entries, "Size")) keys.push_back(fmt::format("/Size {}", size));
  if (fill_prev && previous_section_ && !has_key(entries, "Prev"))
    keys.push_back(fmt::format("/Prev {}", *previous_section_));
  return join(keys);
}

std::uint64_t PdfBuilder::xref_table(std::string_view trailer_entries, const XrefTableOptions& options) {
  std::vector<XrefEntry> list;
  if (options.entries) {
    list = *options.entries;
  } else {
    for (const auto& e : pending_entries())
      if (e.type != 2) list.push_back(e);
  }
  apply_replacements(list, options.replace);

  std::vector<XrefSubsection> layout;
  if (options.subsections) {
    layout = *options.subsections;
  } else {
    for (const auto& [first, count] : runs(list))
      layout.push_back({static_cast<std::int64_t>(first), static_cast<std::int64_t>(count), std::nullopt});
  }

  const std::uint64_t at = offset();
  std::string out = "xref\n";
  std::size_t next = 0;
  for (const auto& sub : layout) {
    out += fmt::format("{} {}\n", sub.first, sub.count);
    const std::size_t rows = sub.rows.value_or(sub.count > 0 ? static_cast<std::size_t>(sub.count) : 0);
    if (rows > list.size() - next)
      throw std::invalid_argument(fmt::format("xref subsection {} {} wants {} rows; {} are left", sub.first,
                                              sub.count, rows, list.size() - next));
    for (std::size_t i = 0; i < rows; ++i, ++next) {
      const XrefEntry& e = list[next];
      if (auto text = options.row_text.find(e.number); text != options.row_text.end()) {
        out += text->second;
        continue;
      }
      if (e.type > 1)
        throw std::invalid_argument(fmt::format("a classic table cannot write object {}'s type {} entry", e.number,
                                                e.type));
      out += fmt::format("{:010} {:05} {}{}", e.field2, e.field3, e.type == 0 ? 'f' : 'n', options.eol);
    }
  }
  if (next != list.size())
    throw std::invalid_argument(fmt::format("{} xref entries are left after the subsections", list.size() - next));

  const std::string keys =
      trailer_keys(trailer_entries, size_for(list), options.fill_size, options.fill_prev);
  out += "trailer\n" + dictionary({keys, std::string(trailer_entries)}) + "\n";
  data_ += out;
  if (options.finish) {
    startxref(at);
    eof();
  }
  previous_section_ = at;
  pending_.clear();
  return at;
}

std::uint64_t PdfBuilder::xref_stream(std::uint64_t num, std::string_view extra_entries,
                                      const XrefStreamOptions& options) {
  if (options.predictor && !options.flate) throw std::invalid_argument("the predictor needs flate");
  const std::uint64_t at = offset();
  // The stream lists itself; a hybrid stream is listed by its table instead.
  const XrefEntry self = XrefEntry::in_use(num, at);
  std::vector<XrefEntry> list;
  if (options.entries) {
    list = *options.entries;
  } else if (options.hybrid) {
    for (const auto& e : pending_entries())
      if (e.type == 2) list.push_back(e);
  } else {
    record_pending(self);
    list = pending_entries();
  }
  apply_replacements(list, options.replace);

  std::array<unsigned, 3> widths{1, 1, 1};
  if (options.widths) {
    widths = *options.widths;
  } else {
    for (const auto& e : list) {
      widths[1] = std::max(widths[1], bytes_for(e.field2));
      widths[2] = std::max(widths[2], bytes_for(e.field3));
    }
  }
  const std::size_t row_width = std::size_t{widths[0]} + widths[1] + widths[2];
  std::string rows;
  std::string previous(row_width, '\0');
  for (const auto& e : list) {
    std::string row;
    put_field(row, e.type, widths[0]);
    put_field(row, e.field2, widths[1]);
    put_field(row, e.field3, widths[2]);
    if (options.predictor) {
      rows += '\x02';  // PNG Up: each byte minus the byte above it
      for (std::size_t i = 0; i < row_width; ++i) rows += static_cast<char>(row[i] - previous[i]);
      previous = row;
    } else {
      rows += row;
    }
  }

  std::string index;
  if (options.index) {
    if (!options.index->empty()) index = "/Index " + *options.index;
  } else {
    index = "/Index [";
    bool first = true;
    for (const auto& [start, count] : runs(list)) {
      index += fmt::format("{}{} {}", first ? "" : " ", start, count);
      first = false;
    }
    index += "]";
  }
  const std::string w =
      "/W " + options.w.value_or(fmt::format("[{} {} {}]", widths[0], widths[1], widths[2]));
  // The stream is an object of its own file too, listed or not.
  const std::uint64_t size = std::max(size_for(list), support::saturating_add<std::uint64_t>(num, 1));
  const std::string keys = trailer_keys(extra_entries, size, options.fill_size,
                                        options.fill_prev && !options.hybrid);
  std::vector<std::string> parts{"/Type /XRef", keys, w, index, std::string(extra_entries)};
  if (options.predictor) parts.push_back(fmt::format("/DecodeParms << /Predictor 12 /Columns {} >>", row_width));
  const std::string entries = join(parts);
  if (options.flate)
    flate_stream(num, entries, rows);
  else
    stream(num, entries, rows);

  if (options.hybrid) return at;
  if (options.finish) {
    startxref(at);
    eof();
  }
  previous_section_ = at;
  pending_.clear();
  return at;
}

void PdfBuilder::startxref(std::uint64_t section_offset) { data_ += fmt::format("startxref\n{}\n", section_offset); }

void PdfBuilder::eof() { data_ += "%%EOF\n"; }

void PdfBuilder::overwrite(std::uint64_t at, std::string_view bytes) {
  if (at > data_.size() || bytes.size() > data_.size() - at)
    throw std::out_of_range(fmt::format("overwrite of {} bytes at {} passes the end ({})", bytes.size(), at,
                                        data_.size()));
  data_.replace(at, bytes.size(), bytes);
}

void PdfBuilder::truncate(std::uint64_t length) {
  if (length > data_.size())
    throw std::out_of_range(fmt::format("truncate to {} bytes, longer than {}", length, data_.size()));
  data_.resize(length);
}

}  // namespace sarnitex::testsupport
