#pragma once
// A document of the renderer syntax layer: the shared data that every
// reading context points at (the file's bytes, the cross-reference table
// behind a writer-preferring reader-writer lock, the object cache, the
// resolver lock, the dictionary cache, the decoded object streams and the
// document services), and the handle that adds what the document build
// read from the trailer and the catalog.
//
// Resolution reaches the repair scan, decryption and stream decoding
// through SyntaxDocumentServices; document loading installs the real ones
// (MaldrinDocumentServices), tests may install their own.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/dict_cache.hpp"
#include "maldrin_syntax/file_state.hpp"
#include "maldrin_syntax/object_cache.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

class SyntaxStream;

// One cross-reference entry: an in-file object at a byte offset, or member
// `index` of object stream `stream` (kind word with its lowest bit set).
struct SyntaxXrefEntry {
  std::uint32_t kind = 0;
  std::uint64_t offset = 0;
  std::uint32_t stream = 0;
  std::uint64_t index = 0;  // the low 32 bits are the member index

  bool compressed() const { return (kind & 1u) != 0; }
  static SyntaxXrefEntry in_file(std::uint64_t offset) { return {0, offset, 0, 0}; }
  static SyntaxXrefEntry in_object_stream(std::uint32_t stream, std::uint64_t index) { return {1, 0, stream, index}; }
  bool operator==(const SyntaxXrefEntry&) const = default;
};

using SyntaxXrefMap = std::unordered_map<SyntaxObjRef, SyntaxXrefEntry, SyntaxObjRefHash>;

// A reader-writer lock in which a waiting writer holds back new readers, so
// that a stream of lookups cannot starve the repair.
class WriterPreferringRwLock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  std::uint64_t readers_ = 0;
  std::uint64_t writers_waiting_ = 0;
  bool writer_ = false;
};

class SyntaxXrefTable {
 public:
  struct Found {
    SyntaxXrefEntry entry;
    bool repaired = false;
  };

  SyntaxXrefTable() = default;
  SyntaxXrefTable(SyntaxXrefMap entries, bool repaired) : entries_(std::move(entries)), repaired_(repaired) {}

  // Every entry, copied out under the read lock.
  std::vector<std::pair<SyntaxObjRef, SyntaxXrefEntry>> snapshot() const;

  // One lookup under the read lock: both numbers must match.
  std::optional<Found> lookup(SyntaxObjRef id) const;
  bool repaired() const;
  std::size_t size() const;
  // Every (number, generation) the table holds, in no particular order.
  std::vector<SyntaxObjRef> ids() const;

  // Under the write lock: when `repaired` is clear, sets it and replaces the
  // entries with what `scan` returns (kept when it returns nothing). Does
  // nothing when already repaired.
  template <class Scan>
  void repair_once(Scan&& scan);

 private:
  mutable WriterPreferringRwLock lock_;
  SyntaxXrefMap entries_;
  bool repaired_ = false;
};

// What kind of data is decrypted.
enum class SyntaxDataKind { String, Stream, CryptFilter };

class SyntaxDocumentData;

// The services of document loading that resolution calls on: the repair
// scan, decryption and stream decoding. The defaults do nothing: no scan
// (the table stays as it is), no decryption, no decoding.
class SyntaxDocumentServices {
 public:
  virtual ~SyntaxDocumentServices() = default;
  // A new table built by scanning the file's bytes.
  virtual std::optional<SyntaxXrefMap> repair_xref(const SyntaxDocumentData& document);
  // True when the document has an active decryption state.
  virtual bool decrypts() const;
  // The data of indirect object `object` decrypted for its kind, or nothing
  // when the method cannot decrypt it. `crypt_filter` names the filter for
  // SyntaxDataKind::CryptFilter.
  virtual std::optional<support::Bytes> decrypt_data(SyntaxObjRef object, support::ByteView data,
                                                     SyntaxDataKind kind, std::string_view crypt_filter);
  // An object stream's data decrypted (unless its context reads plain
  // syntax) and run through its filter list. The default runs the layer's
  // filter chain under the file's decode budget.
  virtual std::optional<support::Bytes> stream_decoded_data(const SyntaxStream& stream);
};

class SyntaxDocumentData {
 public:
  // `state`: what the load already knows of these bytes (made when absent).
  SyntaxDocumentData(support::SharedBytes bytes, SyntaxXrefMap entries, bool repaired,
                     std::shared_ptr<SyntaxDocumentServices> services, SharedFileState state = nullptr);
  SyntaxDocumentData(const SyntaxDocumentData&) = delete;
  SyntaxDocumentData& operator=(const SyntaxDocumentData&) = delete;

  const support::SharedBytes& bytes() const { return bytes_; }
  support::ByteView view() const { return bytes_.view(); }
  SyntaxXrefTable& xref() { return xref_; }
  const SyntaxXrefTable& xref() const { return xref_; }
  SyntaxObjectCache& object_cache() { return *object_cache_; }
  SyntaxResolverLock& resolver_lock() { return resolver_lock_; }
  SyntaxDictCache& dict_cache() { return dict_cache_; }
  SyntaxObjectStreamStore& object_streams() { return object_streams_; }
  SyntaxDocumentServices* services() const { return services_.get(); }
  SyntaxFileState& file_state() const { return *file_state_; }
  const SharedFileState& shared_file_state() const { return file_state_; }

 private:
  support::SharedBytes bytes_;
  SyntaxXrefTable xref_;
  std::shared_ptr<SyntaxObjectCache> object_cache_;
  SyntaxResolverLock resolver_lock_;
  SyntaxDictCache dict_cache_;
  SyntaxObjectStreamStore object_streams_;
  std::shared_ptr<SyntaxDocumentServices> services_;
  SharedFileState file_state_;
};

// A version code: 1.0 to 1.7 are 0 to 7, 2.0 is 8, 255 unknown.
enum class PdfVersion : std::uint8_t {
  Pdf10 = 0,
  Pdf11 = 1,
  Pdf12 = 2,
  Pdf13 = 3,
  Pdf14 = 4,
  Pdf15 = 5,
  Pdf16 = 6,
  Pdf17 = 7,
  Pdf20 = 8,
  Unknown = 255,
};

struct PdfDate {
  std::uint16_t year = 0;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::int8_t utc_offset_hours = 0;
  std::uint8_t utc_offset_minutes = 0;
  bool operator==(const PdfDate&) const = default;
};

// The document information dictionary's fields; strings as stored.
struct SyntaxDocumentInfo {
  std::optional<PdfDate> creation_date;
  std::optional<PdfDate> modification_date;
  std::optional<support::Bytes> title;
  std::optional<support::Bytes> author;
  std::optional<support::Bytes> subject;
  std::optional<support::Bytes> keywords;
  std::optional<support::Bytes> creator;
  std::optional<support::Bytes> producer;
};

// What the document build read from the trailer and the catalog.
struct SyntaxDocumentFields {
  SyntaxObjRef page_tree_root{};
  SyntaxObjRef catalog{};
  PdfVersion catalog_version = PdfVersion::Unknown;
  bool optional_content = false;
  std::shared_ptr<const SyntaxDocumentInfo> info = std::make_shared<const SyntaxDocumentInfo>();
};

// The shared handle of one loaded document; copies share everything.
class SyntaxDocument {
 public:
  SyntaxDocument() = default;
  // What document loading hands over: the file, its table (`repaired` set
  // when the table was built by scanning) and its services.
  static SyntaxDocument from_table(support::SharedBytes bytes, SyntaxXrefMap entries, bool repaired,
                                   std::shared_ptr<SyntaxDocumentServices> services = nullptr,
                                   SharedFileState state = nullptr);

  SyntaxDocumentData* data() const { return data_.get(); }
  const std::shared_ptr<SyntaxDocumentData>& shared_data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  // A new document context: empty chain, no current object, flags clear.
  SyntaxContext context() const { return SyntaxContext::for_document(data_.get()); }

  const SyntaxDocumentFields& fields() const;
  // The fields for changing: copied first when another handle shares them,
  // so that no other holder sees the change.
  SyntaxDocumentFields& make_private();

 private:
  std::shared_ptr<SyntaxDocumentData> data_;
  std::shared_ptr<SyntaxDocumentFields> fields_;
};

inline SyntaxDocumentFields& maldrin_document_make_private(SyntaxDocument& document) {
  return document.make_private();
}

// Repairs the document's table once (absent document: nothing happens).
void maldrin_xref_repair_on_miss(SyntaxDocumentData* document);

// An object stream's data decrypted and decoded by its document's services
// (the filter chain with no limit but its own caps without a document);
// nothing when decoding fails.
std::optional<support::Bytes> maldrin_document_stream_data(const SyntaxStream& stream);

template <class Scan>
void SyntaxXrefTable::repair_once(Scan&& scan) {
  struct Unlock {
    WriterPreferringRwLock& l;
    ~Unlock() { l.unlock(); }
  };
  lock_.lock();
  Unlock unlock{lock_};
  if (repaired_) return;
  repaired_ = true;
  std::optional<SyntaxXrefMap> fresh = scan();
  if (fresh) entries_ = std::move(*fresh);
}

}  // namespace sarnitex::maldrin_syntax
