#pragma once
// Reading a whole PDF file into a CorvaneDocument: the header, the
// cross-reference chain through startxref, Prev and XRefStm (or a table
// rebuilt by scanning for object markers), then loading every object.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/object.hpp"
#include "support/secret.hpp"

namespace sarnitex::corvane {

// The decode limit the page renderer and the reports pass.
inline constexpr std::size_t kDocumentDecodeLimit = 268435456;
// Cross-reference sections one read follows at most.
inline constexpr std::size_t kMaxXrefSections = 256;
// Decoded bytes the cross-reference streams and object streams of one read
// may produce together: the floor plus this many times the file's size (the
// object layer allows object streams the same).
inline constexpr std::uint64_t kDecodeBudgetPerFileByte = 32;
inline constexpr std::uint64_t kDecodeBudgetFloor = 16777216;
// Stream data bytes the objects of one load may hold together, in file
// sizes: the streams of a file hold each of its bytes once at most.
inline constexpr std::uint64_t kStreamBytesPerFileByte = 2;
// Bytes that object parses failing at the next object's start may read on,
// in file sizes.
inline constexpr std::uint64_t kOverrunBytesPerFileByte = 4;

struct CorvaneContainerCache;
class CorvaneByteBudget;

// What one read spent, for callers that watch its bounds on hostile files.
struct CorvaneReadCounters {
  // Cross-reference sections read through startxref, Prev and XRefStm.
  std::uint64_t xref_sections = 0;
  // Bytes handed to the parses of a table rebuild (a bound of what they read).
  std::uint64_t repair_bytes = 0;
  // Bytes handed to the parses of in-file objects, by the load and by the
  // lookups during it.
  std::uint64_t object_bytes = 0;
  // Bytes decoded from cross-reference streams and object streams.
  std::uint64_t decoded_bytes = 0;
  // Distinct places the load parsed an in-file object at.
  std::uint64_t object_parses = 0;
  // Stream data bytes held by the objects the load parsed.
  std::uint64_t stream_bytes = 0;
};

// A password the caller supplied, held in memory that is wiped when it is
// released. Made from any text; the caller's own copy stays the caller's.
class CorvanePassword : public support::SecretBytes {
 public:
  CorvanePassword(std::string_view text) : SecretBytes(text) {}
  CorvanePassword(const std::string& text) : SecretBytes(std::string_view(text)) {}
  CorvanePassword(const char* text) : SecretBytes(std::string_view(text)) {}
  std::string_view text() const { return support::as_chars(view()); }
};

// The state of one read.
struct CorvaneReader {
  // The file from its "%PDF-" header on.
  ByteView source;
  CorvaneDocument document;
  std::optional<CorvanePassword> password;
  std::optional<std::size_t> decode_limit;
  // Every InFile offset of the final table, ascending, without duplicates.
  std::vector<std::size_t> sorted_offsets;
  // Set while an encrypted document is being loaded.
  std::shared_ptr<const CorvaneEncryptionState> encryption_state;
  // Threads of the parallel parse (0: all available cores).
  unsigned workers = 0;
  // Decoded object-stream containers kept for the resolution of compressed
  // objects during this read.
  std::unique_ptr<CorvaneContainerCache> container_cache;
  // What the cross-reference and object streams of this read may still decode.
  std::unique_ptr<CorvaneByteBudget> decode_budget;
  // What the parsed in-file streams of this read may still copy.
  std::unique_ptr<CorvaneByteBudget> content_budget;
  // An in-file object is parsed only up to where the next one starts; a
  // parse that fails there may read on to the end of the file while this
  // lasts (a table whose offsets point into other objects), so that no file
  // can make every parse read to its end.
  std::unique_ptr<CorvaneByteBudget> overrun_budget;
  // Bytes handed to the parses of in-file objects.
  std::unique_ptr<std::atomic<std::uint64_t>> object_parse_bytes;
  CorvaneReadCounters counters;

  CorvaneReader();
  ~CorvaneReader();
  CorvaneReader(CorvaneReader&&) noexcept;
  CorvaneReader& operator=(CorvaneReader&&) noexcept;
};

struct CorvaneReadOptions {
  std::optional<CorvanePassword> password;
  std::optional<std::size_t> decode_limit;
  unsigned workers = 0;
  // Filled with what the read spent, whether it succeeds or fails.
  CorvaneReadCounters* counters = nullptr;
};

// Reads the bytes into a document, or the error that made it impossible.
std::expected<CorvaneDocument, CorvaneError> corvane_read_document(ByteView bytes, const CorvaneReadOptions& options = {});
std::expected<CorvaneDocument, CorvaneError> corvane_read_document(CorvaneReader reader);
std::expected<CorvaneDocument, CorvaneError> corvane_read_document(CorvaneReader reader, CorvaneReadCounters* counters);

// ---- The steps, for the loaders and for tests ------------------------------------

struct CorvaneSection {
  CorvaneXrefTable table;
  CorvaneDictionary trailer;
};

std::expected<CorvaneSection, CorvaneError> corvane_parse_xref_and_trailer(const CorvaneReader& reader,
                                                                           std::size_t offset);
std::size_t corvane_correct_xref_offset(const CorvaneReader& reader, std::size_t offset);
std::optional<std::pair<std::uint32_t, std::uint16_t>> corvane_parse_object_header(ByteView range);
std::expected<CorvaneSection, CorvaneError> corvane_decode_xref_stream_entries(CorvaneStream& stream,
                                                                               std::optional<std::size_t> limit);
// The same, drawing the decoded bytes from a budget (when given).
std::expected<CorvaneSection, CorvaneError> corvane_decode_xref_stream_entries(CorvaneStream& stream,
                                                                               std::optional<std::size_t> limit,
                                                                               CorvaneByteBudget* budget);

// One classic entry line.
struct CorvaneXrefLine {
  std::uint32_t offset = 0;
  std::uint32_t generation = 0;
  bool in_use = false;
};
void corvane_insert_xref_subsection(CorvaneXrefTable& table, std::uint64_t start,
                                    const std::vector<CorvaneXrefLine>& lines);
void corvane_xref_insert(CorvaneXrefTable& table, std::uint32_t number, CorvaneXrefEntry entry);
void corvane_merge_xref(CorvaneXrefTable& newer, const CorvaneXrefTable& older);

// The object-marker scan that replaces a chain that could not be read.
// Gives the rebuilt table and the trailer it chose, or nothing.
// Counts the bytes handed to its parses in `repair_bytes`.
std::optional<CorvaneSection> corvane_rebuild_xref(const CorvaneReader& reader, const CorvaneError& chain_error,
                                                   std::uint64_t* repair_bytes = nullptr);

// Markers the scan records at most, and the highest number it accepts.
inline constexpr std::size_t kMaxMarkers = 1000000;
inline constexpr std::uint32_t kMaxMarkerNumber = 1000000;

}  // namespace sarnitex::corvane
