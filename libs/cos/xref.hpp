#pragma once
// Cross-reference data: one entry, the sections of the chain as kept by
// the first pass, the document's index in its lazy Sections form or its
// Map form, and the readers of one section and of the whole chain.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/object.hpp"

namespace sarnitex::cos {

class Lexer;
class EndstreamIndex;
class WorkLedger;

// One cross-reference entry.
struct XrefEntry {
  enum Kind : std::uint16_t { Free = 0, InUse = 1, Compressed = 2 };

  std::uint16_t kind = Free;
  std::uint16_t generation = 0;  // Free and InUse
  std::uint32_t stream = 0;      // Compressed: the object stream's number
  std::uint64_t offset = 0;      // InUse: the header's offset; Compressed: the index

  static XrefEntry free(std::uint16_t generation) { return {Free, generation, 0, 0}; }
  static XrefEntry in_use(std::uint64_t offset, std::uint16_t generation) { return {InUse, generation, 0, offset}; }
  static XrefEntry compressed(std::uint32_t stream, std::uint32_t index) { return {Compressed, 0, stream, index}; }

  bool is_free() const { return kind == Free; }
  bool is_in_use() const { return kind == InUse; }
  bool is_compressed() const { return kind == Compressed; }
  std::uint32_t index() const { return static_cast<std::uint32_t>(offset); }

  // Equal kinds and: Free the generations; InUse offsets and generations;
  // Compressed streams and indexes.
  bool operator==(const XrefEntry& o) const;
};

// One run of consecutive object numbers of a kept section.
struct XrefSubsection {
  std::uint64_t base = 0;    // the first row: in the source (table) or the decoded data (stream)
  std::uint64_t stride = 0;  // bytes between row starts
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// A section kept as it stands in the file, decoded one row per lookup.
struct XrefSection {
  std::vector<XrefSubsection> subsections;
  std::shared_ptr<const Bytes> data;  // a stream's decoded rows; absent for a table
  std::array<std::uint8_t, 3> widths{0, 0, 0};
  std::uint64_t entry_count = 0;
  std::uint32_t last_number = 0;
  bool table_has_entries = false;
  bool renumbered = false;

  bool is_stream() const { return data != nullptr; }
  std::uint64_t row_width() const { return std::uint64_t{widths[0]} + widths[1] + widths[2]; }

  std::optional<XrefEntry> entry(std::uint32_t number, ByteView source) const;
  void object_numbers(std::vector<std::uint32_t>& out) const;
  bool has_entries() const;
};

// An ordered map from object number to entry, held as two sorted vectors
// so that millions of entries stay compact.
struct XrefMap {
  std::vector<std::uint32_t> numbers;  // ascending, unique
  std::vector<XrefEntry> entries;      // parallel to numbers

  std::optional<XrefEntry> find(std::uint32_t number) const;
  std::size_t size() const { return numbers.size(); }
  bool empty() const { return numbers.empty(); }
  // Builds the map from (number, entry) pairs; for a repeated number the
  // first pair wins.
  static XrefMap from_pairs(std::vector<std::pair<std::uint32_t, XrefEntry>> pairs);
};

struct XrefSectionPair {
  XrefSection primary;
  std::optional<XrefSection> secondary;  // the hybrid section named by /XRefStm
};

class XrefIndex {
 public:
  struct Sections {
    std::vector<XrefSectionPair> pairs;  // newest first
    std::uint32_t last_number = 0;
    bool has_entries = false;
  };
  struct Map {
    std::shared_ptr<const XrefMap> entries;
    std::shared_ptr<const std::vector<std::string>> notes;
  };

  XrefIndex() : form_(Map{std::make_shared<const XrefMap>(), std::make_shared<const std::vector<std::string>>()}) {}
  explicit XrefIndex(Sections s) : form_(std::move(s)) {}
  explicit XrefIndex(Map m) : form_(std::move(m)) {}
  static XrefIndex new_map() { return XrefIndex(); }
  static XrefIndex from_map(XrefMap map, std::vector<std::string> notes = {});

  bool is_map() const { return std::holds_alternative<Map>(form_); }
  const Sections* sections() const { return std::get_if<Sections>(&form_); }
  const Map* map() const { return std::get_if<Map>(&form_); }

  std::optional<XrefEntry> entry(std::uint32_t number, ByteView source) const;
  // InUse or Compressed numbers, ascending, without repeats.
  std::vector<std::uint32_t> object_numbers(ByteView source) const;
  // Map form: the greatest key (0 when empty); Sections form: last_number.
  std::uint32_t largest_number() const;
  // Map form: entries not empty; Sections form: has_entries.
  bool lists_objects() const;

 private:
  std::variant<Sections, Map> form_;
};

struct XrefSectionRecord {
  std::uint64_t offset = 0;
  bool is_stream = false;
  bool relative_to_header = false;
  bool operator==(const XrefSectionRecord&) const = default;
};

struct XrefSuspect {
  std::uint64_t section = 0;
  std::uint32_t number = 0;
  bool operator==(const XrefSuspect&) const = default;
};

struct XrefChain {
  Dictionary trailer;
  std::vector<XrefSectionRecord> sections;  // oldest first
  XrefIndex index;
  std::vector<XrefSuspect> suspects;
};

// What the cross-reference streams of one pass over the chain may still
// decode to, together.
struct XrefDecodeBudget {
  std::uint64_t remaining = 0;
};

// What the readers need of the document being opened.
struct XrefContext {
  ByteView source;
  std::uint64_t header_offset = 0;
  std::uint64_t decode_limit = 0;
  // The document's "endstream" positions; the chain reader makes its own
  // when none is given, so that no stream's end is searched for twice.
  EndstreamIndex* endstream = nullptr;
  // Counts the bytes the chain decodes; may be absent.
  WorkLedger* work = nullptr;
  // Set by the chain reader for each pass; absent, each stream section has
  // only its own limit.
  XrefDecodeBudget* budget = nullptr;
};

// The limits of the chain.
inline constexpr std::uint64_t kFirstPassMaxEntries = 2'000'000;
inline constexpr std::uint64_t kFirstPassMaxDecoded = 64ull << 20;
// The first pass keeps at most this many section pairs: each lookup walks
// them all, so a longer chain is read into the ordered map instead.
inline constexpr std::size_t kFirstPassMaxSections = 16;
inline constexpr std::uint64_t kSecondPassMaxEntries = 8'388'607;
// The cross-reference streams of one pass decode to at most this much
// together: as many rows as the second pass may list, at eight bytes a row.
inline constexpr std::uint64_t kChainMaxDecoded = kSecondPassMaxEntries * 8;
inline constexpr std::size_t kMaxChainSections = 10'000;
inline constexpr std::uint64_t kMaxSubsectionRows = 10'000'000;

// A section kept by the first-pass reader.
struct KeptSection {
  XrefSection section;
  Dictionary trailer;
  bool is_stream = false;
};

// First pass: the kept section, nullopt when the section is not regular, or an error.
std::expected<std::optional<KeptSection>, Error> read_xref_section(const XrefContext& ctx, std::uint64_t offset);

// Second pass: the section's entries go into `map`, which the caller passes
// empty (number order, the first entry of a number kept); suspects, the row
// counter and warnings grow, also when the reader fails part-way.
std::expected<std::pair<Dictionary, bool>, Error> read_xref_section_into_map(
    const XrefContext& ctx, std::uint64_t offset, XrefMap& map, std::vector<std::uint32_t>& suspects,
    std::uint64_t& rows, std::vector<std::string>& warnings);

std::uint32_t renumbered_subsection_start(ByteView source, std::uint64_t header_offset, std::size_t after_header,
                                          std::int64_t first, std::int64_t count);
struct XrefTableRow {
  std::optional<std::uint64_t> offset;
  std::optional<std::uint32_t> generation;
  bool free = false;
};
XrefTableRow read_xref_table_row(Lexer& lexer);
bool is_object_one_header(ByteView source, std::uint64_t offset);
std::uint64_t read_be_field(ByteView row, std::size_t start, unsigned width, std::uint64_t fallback);
std::vector<unsigned> xref_field_widths(const Array& w);
std::vector<std::int64_t> index_array_numbers(const Array& index);

// The chain reader: both passes.
std::expected<XrefChain, Error> read_xref_chain(const XrefContext& ctx, std::vector<std::string>& warnings);

}  // namespace sarnitex::cos
