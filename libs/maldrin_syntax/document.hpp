#pragma once
// A document of the renderer syntax layer as object resolution sees it: the
// file's bytes, the cross-reference table behind a writer-preferring
// reader-writer lock, and the shared resolution data (object cache,
// resolver lock, dictionary cache, decoded object streams).
//
// Loading a file (cross-reference chain, trailer, security handler, page
// tree), the repair scan, decryption and the stream filter chain belong to
// document loading; the layer reaches them through SyntaxDocumentServices.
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
  // A stream's data decrypted (unless its context reads plain syntax) and
  // run through its filter list, with no output limit of its own.
  virtual std::optional<support::Bytes> stream_decoded_data(const SyntaxStream& stream);
};

class SyntaxDocumentData {
 public:
  SyntaxDocumentData(support::SharedBytes bytes, SyntaxXrefMap entries, bool repaired,
                     std::shared_ptr<SyntaxDocumentServices> services);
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

 private:
  support::SharedBytes bytes_;
  SyntaxXrefTable xref_;
  std::shared_ptr<SyntaxObjectCache> object_cache_;
  SyntaxResolverLock resolver_lock_;
  SyntaxDictCache dict_cache_;
  SyntaxObjectStreamStore object_streams_;
  std::shared_ptr<SyntaxDocumentServices> services_;
};

// The shared handle of one loaded document; copies share everything.
class SyntaxDocument {
 public:
  SyntaxDocument() = default;
  // What document loading hands over: the file, its table (`repaired` set
  // when the table was built by scanning) and its services.
  static SyntaxDocument from_table(support::SharedBytes bytes, SyntaxXrefMap entries, bool repaired,
                                   std::shared_ptr<SyntaxDocumentServices> services = nullptr);

  SyntaxDocumentData* data() const { return data_.get(); }
  explicit operator bool() const { return data_ != nullptr; }
  // A new document context: empty chain, no current object, flags clear.
  SyntaxContext context() const { return SyntaxContext::for_document(data_.get()); }

 private:
  std::shared_ptr<SyntaxDocumentData> data_;
};

// Repairs the document's table once (absent document: nothing happens).
void maldrin_xref_repair_on_miss(SyntaxDocumentData* document);

// A stream's data decrypted and decoded by its document's services; nothing
// without a document or when decoding fails.
std::optional<support::Bytes> maldrin_stream_decoded_data(const SyntaxStream& stream);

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
