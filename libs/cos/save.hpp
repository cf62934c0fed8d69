#pragma once
// Saving a document: the saving entry that chooses between an incremental
// update (the file as read, byte for byte, followed by the edited objects,
// a cross-reference section and a trailer) and a full rewrite (every
// reachable object renumbered from 1, optionally packed into object
// streams), and the pieces both share.
//
// Saving never changes the caller's document. Its bytes go to a ByteSink as
// they are produced (memory, or a temporary file the caller commits), and
// before it reports success a save reads back the trailer it wrote and
// checks that /Root names the catalog it meant.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cos/document.hpp"
#include "cos/writer.hpp"
#include "cos/xref_writer.hpp"

namespace sarnitex::cos {

struct SaveOptions {
  // Stored as /ModDate in the document information dictionary when present
  // (a text made with format_pdf_date).
  std::optional<std::string> mod_date;
  // Seed of make_file_id and of a new file identifier.
  std::uint64_t id_seed = 0;
  // Full rewrite only: objects in object streams, a cross-reference stream,
  // header version at least 1.5.
  bool use_object_streams = false;
  // Incremental update only: new objects that nothing references are left out.
  bool drop_unreferenced_new_objects = false;
  // Full rewrite only: makes a new file identifier reproducible.
  std::optional<std::array<std::uint8_t, 16>> id_salt;
};

// The saving entry: the new file's bytes.
std::expected<Bytes, Error> write_objects_and_xref(const Document& document, const SaveOptions& options);
// The same bytes, written to the sink as they are produced. On failure the
// sink holds an incomplete file that the caller drops.
std::expected<void, Error> write_objects_and_xref(const Document& document, const SaveOptions& options,
                                                  ByteSink& out);

// Keeps a two-element /ID, else sets one made by make_file_id from the data.
void ensure_file_id(Dictionary& trailer, std::uint64_t seed, ByteView data);

// ---- the full rewrite's pieces

// (old number, generation) as referenced -> new number.
class RenumberMap {
 public:
  std::optional<std::uint32_t> find(ObjectId id) const {
    auto it = map_.find(key(id));
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void insert(ObjectId id, std::uint32_t number) { map_.emplace(key(id), number); }
  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }
  void reserve(std::size_t n) { map_.reserve(n); }

 private:
  static std::uint64_t key(ObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; }
  std::unordered_map<std::uint64_t, std::uint32_t> map_;
};

struct WalkItem {
  std::uint32_t number = 0;  // old number
  std::uint16_t generation = 0;
  bool is_stream = false;
};

struct ReachableObjects {
  RenumberMap renumbering;
  std::vector<WalkItem> walk;      // position + 1 is the new number
  std::vector<SharedObject> held;  // parallel to walk; null when not held
};

// At most this much estimated object size is held between the walk and the
// writing phase.
inline constexpr std::uint64_t kHeldObjectsBudget = 64ull << 20;
// At most this much estimated object size is loaded ahead of its turn in the
// walk, while the object stream holding it is decoded.
inline constexpr std::uint64_t kLoadAheadBudget = 16ull << 20;
inline constexpr std::uint32_t kMaxObjectStreamMembers = 100;
inline constexpr std::size_t kObjectStreamBodyLimit = 8ull << 20;

// An object stream being filled.
struct ObjectStreamBuild {
  Bytes header;
  Bytes body;
  std::uint32_t count = 0;
};

// A copy with references renumbered; references the map does not know become Null.
Object renumber_references(const Object& object, const RenumberMap& map);

// Writes the object stream (when it holds objects) under next_free, which then grows by one.
std::expected<void, Error> flush_object_stream(ObjectStreamBuild& stream, const Document& working,
                                               std::uint32_t& next_free, XrefStreamEntries& entries, ByteSink& out);

// The trailer of a full rewrite; `written` holds the output so far.
Dictionary build_rewrite_trailer(Document& working, const Dictionary& old_trailer, const RenumberMap& map,
                                 const SaveOptions& options, const ByteSink& written);

// The catalog as a save wrote it: an indirect object, or a member of an
// object stream.
struct WrittenCatalog {
  std::uint64_t offset = 0;            // where the indirect object (or its object stream) starts
  std::uint64_t end = 0;               // where it ends
  std::optional<std::uint32_t> index;  // the member index in the object stream
  Bytes text;                          // the indirect object's bytes, or the member's text
};

// Reads back the trailer written at `trailer_at` (a classic trailer's
// dictionary, or the cross-reference stream object) and, when the catalog
// was written, the catalog: the trailer's /Root must be `root` and the
// bytes there must be what was written for it. The failure says that
// nothing was written.
// When `reopen` is set (the catalog is not one that opening accepts as it
// stands, so a reader rebuilds the file from its object headers), the whole
// output is also opened again and must name `root`.
std::expected<void, Error> check_written_root(const ByteSink& out, std::uint64_t trailer_at, bool stream_section,
                                              ObjectId root, const std::optional<WrittenCatalog>& catalog,
                                              bool reopen = false);

// Whether opening takes a dictionary as the catalog without rebuilding: it
// is of type Catalog or has a /Pages entry.
bool opens_as_catalog(const Object& root);

// The refusal of a document whose /Root does not name a dictionary.
Error no_catalog_to_save();
// The failure of the check of the written /Root.
Error written_root_mismatch();

// The trailer keys the full rewrite builds itself (or drops).
bool is_trailer_control_key(std::string_view key);

// References anywhere inside an object, depth first in document order
// (array elements, dictionary values, a stream's dictionary values).
void collect_references(const Object& object, std::vector<ObjectId>& out);

// The 64-bit FNV-1a hash of the bytes, continuing from `hash`.
std::uint64_t fnv1a64(ByteView bytes, std::uint64_t hash = 0xcbf29ce484222325ull);

}  // namespace sarnitex::cos
