#pragma once
// Document loading: the last "startxref", the cross-reference chain
// (classic tables and cross-reference streams, "Prev" and "XRefStm"
// links), merged newest-wins into one table and handed with the newest
// trailer to the document build; a rebuild by scanning when the newest
// update has no link back and the page tree cannot be reached.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <variant>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/security.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

// A load that fails: with one of the security handler's load errors, or
// plain (error absent), which tells the caller to try the repair load.
struct SyntaxLoadFailure {
  std::optional<PdfLoadError> error;
  bool operator==(const SyntaxLoadFailure&) const = default;
};

struct SyntaxLoaded {
  SyntaxDocument document;
  bool rebuilt_after_load = false;
};

// What the document build starts from: the bytes of a trailer dictionary
// (a slice of the file), or a catalog found by a repair without trailer.
using SyntaxTrailerSource = std::variant<support::ByteView, SyntaxObjRef>;

// The section offsets already read by one load, how many were read, and
// the file's state (its endstream index and decode budget).
struct SyntaxVisited {
  explicit SyntaxVisited(SyntaxFileState& file_state) : state(file_state) {}
  std::set<std::uint64_t> offsets;
  std::uint32_t count = 0;
  SyntaxFileState& state;
};

inline constexpr std::uint32_t kMaxXrefSections = 256;

// `state`: the file's endstream index and decode budget, shared with a
// repair load that may follow (made when absent or for other bytes).
std::expected<SyntaxLoaded, SyntaxLoadFailure> maldrin_load_document(support::SharedBytes file,
                                                                    support::ByteView password,
                                                                    SharedFileState state = nullptr);

// Reads the section at `offset` and every section it links to, merges their
// entries into `table` (the newest entry of an object wins) and returns the
// trailer dictionary's bytes of the section at `offset`.
std::optional<support::ByteView> maldrin_read_xref_section(support::ByteView file, std::uint64_t offset,
                                                           SyntaxXrefMap& table, SyntaxVisited& visited);

// One subsection of a cross-reference stream's decoded data, from `pos`.
bool maldrin_read_xref_stream_entries(support::ByteView data, std::uint64_t& pos, std::uint32_t first,
                                      std::uint32_t count, std::uint8_t w1, std::uint8_t w2, std::uint8_t w3,
                                      SyntaxXrefMap& section);

// The "Prev" of a trailer: a number, or a reference looked up in the
// section being read.
std::optional<std::uint32_t> maldrin_trailer_prev(support::ByteView file, const SyntaxDict& trailer,
                                                  const SyntaxXrefMap& section);

void maldrin_xref_insert(SyntaxXrefMap& map, SyntaxObjRef id, const SyntaxXrefEntry& entry);

// Objects written after the last "startxref" that lies more than 4096
// bytes before the end.
bool maldrin_has_late_objects(support::ByteView file);

// The version of the "%PDF-" header within the first 2000 bytes.
PdfVersion maldrin_header_version(support::ByteView file);

// The last occurrence of `needle` before `end`.
std::optional<std::uint64_t> maldrin_rfind(support::ByteView file, std::string_view needle, std::uint64_t end);

}  // namespace sarnitex::maldrin_syntax
