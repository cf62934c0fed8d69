#pragma once
// The document handle: the file's bytes and what open read of them, the
// edits layered over the file's objects, and the per-document caches.
// Copies of a handle share the large members; a change replaces a member
// (copy-on-write) instead of changing what other copies hold.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/budget.hpp"
#include "cos/object.hpp"
#include "cos/xref.hpp"

namespace sarnitex::crypt {
class SecurityHandler;
struct NewSecurity;
}  // namespace sarnitex::crypt

namespace sarnitex::cos {

class EndstreamIndex;
class ByteSink;
class WorkLedger;
struct SaveOptions;
struct ReachableObjects;

// A value of the edits map.
struct Edit {
  enum class Kind : std::uint8_t { Object = 0, Aliased = 1, Deleted = 2 };

  Kind kind = Kind::Object;
  std::uint16_t generation = 0;
  std::uint16_t second_generation = 0;  // Aliased
  SharedObject object;                  // Object and Aliased

  static Edit object_edit(std::uint16_t g, SharedObject o) { return {Kind::Object, g, 0, std::move(o)}; }
  static Edit aliased(std::uint16_t g, std::uint16_t g2, SharedObject o) { return {Kind::Aliased, g, g2, std::move(o)}; }
  static Edit deleted(std::uint16_t g) { return {Kind::Deleted, g, 0, nullptr}; }
};
using EditsMap = std::map<std::uint32_t, Edit>;

// One object header found in the source.
struct ScannedHeader {
  std::uint64_t header_offset = 0;
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  std::uint64_t content_start = 0;
  bool operator==(const ScannedHeader&) const = default;
};

// The headers of every object in the source, in file order.
std::vector<ScannedHeader> scan_object_headers(ByteView source);

// Object number to the offset and generation of its last header in the file.
struct ScannedHeaderIndex {
  std::vector<std::uint32_t> numbers;  // ascending
  std::vector<std::pair<std::uint64_t, std::uint16_t>> headers;

  std::optional<std::pair<std::uint64_t, std::uint16_t>> find(std::uint32_t number) const;
  bool empty() const { return numbers.empty(); }
  std::size_t size() const { return numbers.size(); }
};

// Which object numbers a load consulted: untracked, or a sorted list.
struct DependencyList {
  bool tracked = true;
  std::shared_ptr<const std::vector<std::uint32_t>> numbers;  // null: none

  static DependencyList untracked() { return DependencyList{false, nullptr}; }
  std::size_t size() const { return numbers ? numbers->size() : 0; }
};

struct ObjectStreamMember {
  bool valid = false;
  std::uint32_t number = 0;
  std::uint64_t offset = 0;  // in the decoded data, /First included
};

// The parsed header of an object stream and its decoded data.
struct ObjectStreamIndex {
  std::vector<ObjectStreamMember> members;
  std::shared_ptr<const Bytes> data;
  DependencyList dependencies;
  std::size_t reserved_slots = 0;
};

// A payload-free token whose identity tells documents (and decryption
// states) apart.
struct IdentityToken {};

struct EditStamp {
  Dictionary trailer;
  std::weak_ptr<const IdentityToken> identity;
  EditsMap edits;
};

namespace detail {
struct ObjectCache;
struct ObjectStreamCache;
struct LoadFailureLog;
struct SearchMissSet;
struct Jbig2GlobalsCache;
struct SourceIndexes;
}  // namespace detail

class Document {
 public:
  // Every stream decode and the object layer's own decoding stay within this.
  static constexpr std::uint64_t kMaxDecodeLimit = 1ull << 30;

  // ---- file and version
  std::shared_ptr<const Bytes> source;
  std::uint64_t header_offset = 0;
  std::string version = "1.4";
  std::shared_ptr<detail::SourceIndexes> source_indexes;  // endstream index and object-header candidates
  std::shared_ptr<WorkLedger> work;                       // document-wide bounds on reading work

  // ---- structure as read
  Dictionary trailer;
  std::shared_ptr<const XrefIndex> xref;
  std::shared_ptr<const std::vector<XrefSectionRecord>> xref_sections;
  std::shared_ptr<const std::vector<XrefSuspect>> xref_suspects;
  std::shared_ptr<const ScannedHeaderIndex> scanned_headers;
  std::shared_ptr<const std::vector<std::string>> warnings;

  // ---- caches and logs, each behind its own lock
  std::shared_ptr<detail::ObjectCache> object_cache;
  std::shared_ptr<detail::ObjectStreamCache> object_stream_cache;
  std::shared_ptr<detail::LoadFailureLog> load_failure_log;
  std::shared_ptr<detail::SearchMissSet> search_misses;
  std::shared_ptr<detail::Jbig2GlobalsCache> jbig2_globals_cache;

  // ---- identity, limits, numbering
  std::shared_ptr<const IdentityToken> identity;
  std::uint64_t decode_limit = kMaxDecodeLimit;
  std::uint32_t next_number = 1;

  // ---- edits and security
  std::shared_ptr<const EditsMap> edits;
  std::shared_ptr<const crypt::SecurityHandler> security;
  std::optional<std::uint32_t> encrypt_object;
  std::shared_ptr<const std::vector<std::uint32_t>> plain_objects;  // sorted
  std::shared_ptr<const crypt::SecurityHandler> new_security;
  std::optional<std::uint32_t> new_encrypt_object;
  bool security_changed = false;
  bool full_rewrite = false;
  bool new_identifier = false;

  // ================================================================ open
  static std::expected<Document, Error> open(std::shared_ptr<const Bytes> source, std::optional<std::string> password,
                                             std::uint64_t decode_limit);
  void push_warning(std::string message);
  ByteView source_view() const { return source ? ByteView(*source) : ByteView(); }
  EndstreamIndex* endstream_index() const;

  // ================================================================ cross-reference data
  std::expected<XrefChain, Error> read_xref_chain(std::vector<std::string>& warnings) const;
  std::optional<XrefEntry> xref_entry(std::uint32_t number) const;

  // ================================================================ generations
  std::uint16_t generation_of(std::uint32_t number) const;
  std::vector<std::uint16_t> known_generations(std::uint32_t number) const;
  std::optional<std::uint16_t> generation_disagreement(std::uint32_t number, std::uint16_t generation) const;
  bool entry_matches_object(std::uint32_t number) const;

  // ================================================================ loading
  std::expected<SharedObject, Error> load_object(std::uint32_t number) const;
  std::expected<SharedObject, Error> object(std::uint32_t number, std::uint16_t generation) const;
  SharedObject object_or_null(std::uint32_t number, std::uint16_t generation) const;
  SharedObject resolve(const Object& object) const;
  bool contains(std::uint32_t number, std::uint16_t generation) const;
  std::expected<std::shared_ptr<const ObjectStreamIndex>, Error> load_object_stream(std::uint32_t container) const;
  std::vector<std::string> load_failures() const;
  std::optional<std::int64_t> resolve_length(std::uint32_t number, std::uint16_t generation) const;

  // ================================================================ edits and new objects
  std::uint32_t add_object(Object object);
  void store_object(std::uint32_t number, std::uint16_t generation, Object object);
  // store_object without adopt_object: a stream keeps sharing the buffer
  // of the document it was copied from instead of copying its bytes.
  void store_object_sharing(std::uint32_t number, std::uint16_t generation, Object object);
  std::expected<void, Error> replace_object(ObjectId id, Object object);
  void delete_object(std::uint32_t number, std::uint16_t generation);
  bool is_edited(std::uint32_t number) const;
  Object adopt_object(Object object) const;
  std::uint32_t new_object_number();
  std::vector<std::uint32_t> object_numbers() const;
  std::vector<std::uint32_t> edited_numbers() const;
  bool needs_full_rewrite() const;
  std::vector<std::uint64_t> revision_ends() const;
  static std::expected<void, Error> absorb_changes(Document& base, const Document& edited);
  Document snapshot() const;
  std::expected<SharedObject, Error> object_bounded(std::uint32_t number, std::uint16_t generation);
  SharedObject object_or_null_unchecked(std::uint32_t number, std::uint16_t generation);
  ImageBudget image_decode_budget() const;
  EditStamp edit_stamp() const;
  bool matches_edit_stamp(const EditStamp& stamp) const;
  static Document new_empty();
  const Edit* find_edit(std::uint32_t number) const;

  // ================================================================ stream decoding
  std::optional<Dictionary> resolve_dictionary(const Object& object) const;
  Stream with_direct_decode_parms(const Stream& stream) const;
  Stream decoding_view(const Stream& stream) const;
  Dictionary last_filter_params(const Dictionary& stream_dictionary) const;
  std::expected<std::pair<Bytes, bool>, Error> decode_stream(DecodeBudget& budget, const Stream& stream,
                                                             std::uint64_t per_call_limit = ~std::uint64_t{0}) const;
  std::expected<Bytes, Error> decode_stream_with(DecodeBudget& budget, const Stream& stream) const;
  std::expected<Bytes, Error> decode_stream_capped(DecodeBudget& budget, const Stream& stream, std::uint64_t cap) const;
  std::vector<std::expected<std::pair<Bytes, bool>, Error>> decode_content_streams(DecodeBudget& budget,
                                                                                   const Object& contents) const;
  std::vector<std::expected<Bytes, Error>> decode_contents(DecodeBudget& budget, const Object& contents) const;
  std::expected<Bytes, Error> decode_stream_params(ImageBudget& budget, const Stream& stream, std::uint64_t limit) const;
  std::expected<Bytes, Error> decode_image(ImageBudget& budget, const Stream& image, std::uint64_t limit) const;
  std::expected<std::optional<std::shared_ptr<const Bytes>>, Error> jbig2_globals(const Stream& stream,
                                                                                  ImageBudget& budget) const;

  // ================================================================ security
  // Reads /Encrypt, authenticates the password and installs the handler
  // that decrypts loaded objects.
  std::expected<void, Error> setup_decryption(Object encrypt, std::optional<std::string> password);
  // Whether objects read from the file under this number are decrypted.
  bool decrypts_object(std::uint32_t number) const;
  // The bytes of the first element of the trailer's /ID (empty when there
  // is none or it is not a string).
  ByteString first_file_id() const;
  // A new encryption for the next write; objects are still read with the
  // handler the document was opened with. Nothing changes on failure.
  std::expected<void, Error> set_encryption(const crypt::NewSecurity& settings);
  // The next write is unencrypted.
  void remove_encryption();
  // Whether a stream stays encrypted because the document was opened with
  // the keyless attachments-only handler.
  bool stream_left_encrypted(const Dictionary& stream_dictionary) const;

  // ================================================================ saving
  // The refusals of a document whose embedded files are encrypted and
  // whose password was not given.
  std::expected<void, Error> check_save_security() const;
  // Stores /ModDate in the document information dictionary (on a working copy).
  void stamp_mod_date(const SaveOptions& options);
  // The object as it is written: an encrypted copy, or the object unchanged.
  Object encrypt_for_save(std::uint32_t old_number, std::uint32_t new_number, std::uint16_t new_generation,
                          Object object) const;
  // The full rewrite: every reachable object, renumbered from 1.
  std::expected<Bytes, Error> save(const SaveOptions& options) const;
  // The same bytes, written to the sink as they are produced.
  std::expected<void, Error> save(const SaveOptions& options, ByteSink& out) const;
  // The reachability walk of the full rewrite (on a snapshot).
  std::expected<ReachableObjects, Error> collect_reachable(const Dictionary& trailer, bool hold_objects);
  // The old numbers of every object the trailer reaches, in walk order.
  std::expected<std::vector<std::uint32_t>, Error> reachable_object_numbers() const;
  // An object of the walk as it is written (on a snapshot).
  std::expected<SharedObject, Error> reread_for_save(std::uint32_t old_number, std::uint16_t generation,
                                                     bool is_stream, const SharedObject& held);

 private:
  friend struct DocumentAccess;
  Document() = default;

  const void* load_key() const { return object_cache.get(); }
  std::expected<Object, Error> read_object_at(std::uint64_t offset, std::uint32_t number, bool search_resolver) const;
  std::expected<Object, Error> load_in_use(std::uint32_t number, const XrefEntry& entry) const;
  std::expected<Object, Error> load_compressed(std::uint32_t number, const XrefEntry& entry) const;
  std::optional<Object> find_object_elsewhere(std::uint32_t number) const;
  void record_failure(std::uint32_t number, const std::string& message) const;
  std::expected<Object, Error> record_missing_object(std::uint32_t number, std::uint64_t xref_offset) const;
  void decrypt_loaded(Object& object, std::uint32_t number, std::uint16_t generation) const;
  void edits_mut(const std::function<void(EditsMap&)>& change);
  void missing_object_repair(std::vector<std::string>& warnings);
  std::expected<void, Error> rebuild_from_headers(std::vector<std::string>& warnings);
  void reset_caches();
  std::uint32_t snapshot_stream_count_ = 0;  // object_bounded's remembered object-stream count
};

// A missing or unreadable object as the callers that do not want the error see it.
SharedObject null_on_error(Error error);

// The id of /Root when it is a reference.
std::optional<ObjectId> trailer_root(const Dictionary& trailer);

// The rank of a trailer candidate: 1 leads to a catalog, 0 to another
// dictionary, 2 is unusable.
std::pair<int, std::uint64_t> rank_trailer_candidate(const Document& document, std::uint64_t position,
                                                     const Dictionary& dictionary);

// Budgeted decoding of one stream with the caller's decoder.
using StreamDecoder = std::expected<filters::Decoded, filters::DecodeFailure> (*)(const Stream&, std::uint64_t limit);
std::expected<std::pair<Bytes, bool>, Error> decode_stream_data(DecodeBudget& budget, const Stream& stream,
                                                                std::uint64_t per_call_limit, StreamDecoder decoder);
std::expected<filters::Decoded, filters::DecodeFailure> lenient_decoder(const Stream& stream, std::uint64_t limit);
std::expected<filters::Decoded, filters::DecodeFailure> strict_decoder(const Stream& stream, std::uint64_t limit);

// CCITT parameters of a stream whose last filter is CCITTFaxDecode.
std::optional<filters::CcittParams> read_ccitt_params(const Document& document, const Stream& stream);

}  // namespace sarnitex::cos
