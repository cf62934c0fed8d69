#pragma once
// A byte-exact PDF writer for fixtures made inside tests, damaged ones
// included. Every byte it writes is predictable, every offset it records is
// a position in the bytes it built, and the bytes stay open to the test:
// junk, wrong offsets, loops and garbled sections are written on purpose.
//
// Misuse by a test (a subsection layout that does not match its rows, an
// overwrite past the end) throws std::invalid_argument or std::out_of_range,
// which GoogleTest reports as a failure of that test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.hpp"

namespace sarnitex::testsupport {

// One cross-reference entry as the builder writes it. `type` is the first
// field of a cross-reference stream row (0 free, 1 in use, 2 compressed; any
// other value is written as it stands); a classic table writes 0 as `f` and
// 1 as `n`.
struct XrefEntry {
  std::uint64_t number = 0;
  std::uint64_t type = 1;
  std::uint64_t field2 = 0;  // free: next free number; in use: offset; compressed: object stream number
  std::uint64_t field3 = 0;  // free and in use: generation; compressed: index within the object stream

  static XrefEntry free(std::uint64_t number, std::uint64_t generation, std::uint64_t next = 0);
  static XrefEntry in_use(std::uint64_t number, std::uint64_t offset, std::uint64_t generation = 0);
  static XrefEntry compressed(std::uint64_t number, std::uint64_t stream, std::uint64_t index);

  bool operator==(const XrefEntry&) const = default;
};

// One subsection of a classic table as written: the header "first count"
// and how many rows of the entry list follow it (by default `count`).
struct XrefSubsection {
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::optional<std::size_t> rows{};
};

struct XrefTableOptions {
  // The rows to write; by default `PdfBuilder::pending_entries()` without
  // its compressed entries (a hybrid file lists those in its /XRefStm stream).
  std::optional<std::vector<XrefEntry>> entries{};
  // Replaces the entry of a number in that list, or adds it in number order.
  std::map<std::uint64_t, XrefEntry> replace{};
  // Subsection headers; by default one per run of consecutive numbers.
  std::optional<std::vector<XrefSubsection>> subsections{};
  // Ends every row: "\r\n" and " \n" give the 20-byte rows, "\n" 19 bytes.
  std::string eol = "\r\n";
  // The exact bytes (line end included) of the rows of a number.
  std::map<std::uint64_t, std::string> row_text{};
  // Add /Size (one above the largest number recorded or listed) and /Prev
  // (the previous section) unless the trailer entries already have the key.
  bool fill_size = true;
  bool fill_prev = true;
  // Write "startxref\n<section offset>\n%%EOF\n" after the trailer.
  bool finish = true;
};

struct XrefStreamOptions {
  // The rows to write; by default `PdfBuilder::pending_entries()` with the
  // cross-reference stream's own entry (a hybrid stream: only the compressed
  // entries).
  std::optional<std::vector<XrefEntry>> entries{};
  std::map<std::uint64_t, XrefEntry> replace{};
  // Field widths of the rows; by default the smallest that hold the values
  // (1 byte for the type, at least 1 for each other field). A width above 8
  // is written with leading zero bytes.
  std::optional<std::array<unsigned, 3>> widths{};
  // The /W value written instead of the widths, e.g. "[1 2]".
  std::optional<std::string> w{};
  // The /Index value written, e.g. "[0 8]"; "" leaves /Index out. By default
  // one pair per run of consecutive numbers, in list order.
  std::optional<std::string> index{};
  bool flate = true;
  // PNG Up rows with /DecodeParms << /Predictor 12 /Columns <row width> >>
  // (needs `flate`).
  bool predictor = false;
  // The stream that a table's /XRefStm names: written as an object only (no
  // /Prev, no startxref), recorded as in use so the following table lists
  // it, and the pending entries stay for that table.
  bool hybrid = false;
  bool fill_size = true;
  bool fill_prev = true;
  bool finish = true;
};

class PdfBuilder {
 public:
  static constexpr std::string_view kDefaultHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

  explicit PdfBuilder(std::string header = std::string(kDefaultHeader));

  // A valid file: catalog 1, page tree 2, then for page i (from 0) the page
  // 3 + 2i with a MediaBox and its content stream 4 + 2i, one classic table
  // with trailer /Root 1 0 R.
  static PdfBuilder minimal(int pages = 1);

  // Appends any bytes. Returns the offset where they start.
  std::uint64_t raw(std::string_view bytes);
  // The current length, i.e. where the next bytes go.
  std::uint64_t offset() const { return data_.size(); }

  // "num gen obj\n" body "\nendobj\n"; recorded as in use. Returns its offset.
  std::uint64_t object(std::uint64_t num, std::string_view body, std::uint64_t gen = 0);
  // A stream object "<< entries /Length n >>" (the /Length left out when the
  // entries have one), "stream\n", data, "\nendstream". Returns its offset.
  std::uint64_t stream(std::uint64_t num, std::string_view dict_entries, std::string_view data,
                       std::uint64_t gen = 0);
  // The data zlib-compressed, with /Filter /FlateDecode added.
  std::uint64_t flate_stream(std::uint64_t num, std::string_view dict_entries, std::string_view data,
                             std::uint64_t gen = 0);
  // An /ObjStm holding the members (number, body) in order: /N, /First and
  // the table of numbers and offsets. Each member is recorded as compressed
  // in `num` at its index. Returns the offset of the object stream.
  std::uint64_t object_stream(std::uint64_t num, const std::vector<std::pair<std::uint64_t, std::string>>& members,
                              bool flate = true);

  // Records an entry for the next cross-reference section, as if the
  // object had been written (or freed) that way; later records of a number
  // replace earlier ones.
  void record(const XrefEntry& entry);
  // What the next section lists by default: the free head 0 (first section
  // only) and every entry recorded since the previous section, in number
  // order, the free entries linked in that order.
  std::vector<XrefEntry> pending_entries() const;
  // The newest entry recorded for a number, in any section.
  std::optional<XrefEntry> entry(std::uint64_t num) const;

  // A classic section: "xref", subsections, "trailer\n<< ... >>\n" and,
  // unless told otherwise, startxref and %%EOF. Returns the offset of "xref".
  std::uint64_t xref_table(std::string_view trailer_entries, const XrefTableOptions& options = {});
  // A cross-reference stream as object `num`, /Type /XRef with /Size, /W,
  // /Index and /Prev, then the extra entries. Returns its offset.
  std::uint64_t xref_stream(std::uint64_t num, std::string_view extra_entries, const XrefStreamOptions& options = {});
  // "startxref\nN\n" and "%%EOF\n" on their own.
  void startxref(std::uint64_t section_offset);
  void eof();

  // The finished bytes, for reading and for damage.
  const std::string& str() const { return data_; }
  std::string& data() { return data_; }
  support::Bytes bytes() const { return support::to_bytes(data_); }
  void overwrite(std::uint64_t at, std::string_view bytes);
  void truncate(std::uint64_t length);

 private:
  void record_pending(const XrefEntry& entry);
  std::uint64_t size_for(const std::vector<XrefEntry>& listed) const;
  std::string trailer_keys(std::string_view entries, std::uint64_t size, bool fill_size, bool fill_prev) const;

  std::string data_;
  std::map<std::uint64_t, XrefEntry> all_;      // newest entry of each number
  std::map<std::uint64_t, XrefEntry> pending_;  // recorded since the previous section
  std::optional<std::uint64_t> previous_section_;
};

}  // namespace sarnitex::testsupport
