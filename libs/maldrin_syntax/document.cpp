#include "maldrin_syntax/document.hpp"

#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/object.hpp"

namespace sarnitex::maldrin_syntax {

// ---------------------------------------------------------------- reader-writer lock

void WriterPreferringRwLock::lock_shared() {
  std::unique_lock lock(mutex_);
  readers_cv_.wait(lock, [&] { return !writer_ && writers_waiting_ == 0; });
  ++readers_;
}

void WriterPreferringRwLock::unlock_shared() {
  std::lock_guard lock(mutex_);
  if (--readers_ == 0) writers_cv_.notify_one();
}

void WriterPreferringRwLock::lock() {
  std::unique_lock lock(mutex_);
  ++writers_waiting_;
  writers_cv_.wait(lock, [&] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

void WriterPreferringRwLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    writer_ = false;
  }
  writers_cv_.notify_one();
  readers_cv_.notify_all();
}

// ---------------------------------------------------------------- table

namespace {

struct SharedLock {
  explicit SharedLock(WriterPreferringRwLock& l) : lock(l) { lock.lock_shared(); }
  ~SharedLock() { lock.unlock_shared(); }
  WriterPreferringRwLock& lock;
};

}  // namespace

std::optional<SyntaxXrefTable::Found> SyntaxXrefTable::lookup(SyntaxObjRef id) const {
  SharedLock lock(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return Found{it->second, repaired_};
}

bool SyntaxXrefTable::repaired() const {
  SharedLock lock(lock_);
  return repaired_;
}

std::size_t SyntaxXrefTable::size() const {
  SharedLock lock(lock_);
  return entries_.size();
}

std::vector<std::pair<SyntaxObjRef, SyntaxXrefEntry>> SyntaxXrefTable::snapshot() const {
  SharedLock lock(lock_);
  return {entries_.begin(), entries_.end()};
}

std::vector<SyntaxObjRef> SyntaxXrefTable::ids() const {
  SharedLock lock(lock_);
  std::vector<SyntaxObjRef> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(id);
  return out;
}

// ---------------------------------------------------------------- services

std::optional<SyntaxXrefMap> SyntaxDocumentServices::repair_xref(const SyntaxDocumentData&) { return std::nullopt; }
bool SyntaxDocumentServices::decrypts() const { return false; }
std::optional<support::Bytes> SyntaxDocumentServices::decrypt_data(SyntaxObjRef, support::ByteView, SyntaxDataKind,
                                                                   std::string_view) {
  return std::nullopt;
}
std::optional<support::Bytes> SyntaxDocumentServices::stream_decoded_data(const SyntaxStream& stream) {
  if (SyntaxDocumentData* document = stream.dict().context().document())
    return maldrin_budgeted_stream_data(stream, document->file_state().decode_budget(), kNoDecodeLimit);
  auto decoded = maldrin_stream_decoded_data(stream);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// ---------------------------------------------------------------- document

SyntaxDocumentData::SyntaxDocumentData(support::SharedBytes bytes, SyntaxXrefMap entries, bool repaired,
                                       std::shared_ptr<SyntaxDocumentServices> services, SharedFileState state)
    : bytes_(std::move(bytes)),
      xref_(std::move(entries), repaired),
      object_cache_(std::make_shared<SyntaxObjectCache>()),
      services_(std::move(services)),
      file_state_(maldrin_file_state(bytes_, std::move(state))) {}

SyntaxDocument SyntaxDocument::from_table(support::SharedBytes bytes, SyntaxXrefMap entries, bool repaired,
                                          std::shared_ptr<SyntaxDocumentServices> services,
                                          SharedFileState state) {
  SyntaxDocument d;
  d.data_ = std::make_shared<SyntaxDocumentData>(std::move(bytes), std::move(entries), repaired, std::move(services),
                                                 std::move(state));
  d.fields_ = std::make_shared<SyntaxDocumentFields>();
  return d;
}

const SyntaxDocumentFields& SyntaxDocument::fields() const {
  static const SyntaxDocumentFields kNone;
  return fields_ ? *fields_ : kNone;
}

SyntaxDocumentFields& SyntaxDocument::make_private() {
  if (!fields_)
    fields_ = std::make_shared<SyntaxDocumentFields>();
  else if (fields_.use_count() > 1)
    fields_ = std::make_shared<SyntaxDocumentFields>(*fields_);
  return *fields_;
}

void maldrin_xref_repair_on_miss(SyntaxDocumentData* document) {
  if (!document) return;
  document->xref().repair_once([document]() -> std::optional<SyntaxXrefMap> {
    if (SyntaxDocumentServices* services = document->services()) return services->repair_xref(*document);
    return std::nullopt;
  });
}

std::optional<support::Bytes> maldrin_document_stream_data(const SyntaxStream& stream) {
  SyntaxDocumentData* document = stream.dict().context().document();
  if (document && document->services()) return document->services()->stream_decoded_data(stream);
  auto decoded = maldrin_stream_decoded_data(stream);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace sarnitex::maldrin_syntax
