#pragma once
// The reading context that every reader of the syntax layer takes and that
// dictionaries, arrays and streams keep for reading their elements later:
// either no document (just the plain-syntax flag of content streams) or a
// shared record, copied on write, naming the document, the chain of indirect
// objects being read, the object whose body is being read (its key decrypts
// strings) and the two flags.
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

#include "maldrin_syntax/small_vec.hpp"

namespace sarnitex::maldrin_syntax {

// An object number and a generation, as a reference or a header names them.
struct SyntaxObjRef {
  std::uint32_t number = 0;
  std::uint32_t generation = 0;
  bool operator==(const SyntaxObjRef&) const = default;
};

// The hash of (object number, generation) keys: each word widened to 64
// bits, h = (h + w) * 0xf1357aea2e62a9c5 from h = 0, then h rotated left 26.
inline std::uint64_t object_key_hash(std::uint32_t number, std::uint32_t generation) {
  constexpr std::uint64_t k = 0xf1357aea2e62a9c5ull;
  std::uint64_t h = 0;
  h = (h + number) * k;
  h = (h + generation) * k;
  return std::rotl(h, 26);
}

struct SyntaxObjRefHash {
  std::size_t operator()(const SyntaxObjRef& r) const { return object_key_hash(r.number, r.generation); }
};

class SyntaxDocumentData;

using SyntaxVisitStack = SmallVec<SyntaxObjRef, 8>;

struct SyntaxContextRecord {
  SyntaxDocumentData* document = nullptr;  // not owned; values read through it live only as long as it
  SyntaxVisitStack visiting;
  std::optional<SyntaxObjRef> current_object;
  bool plain_syntax = false;
  bool in_object_stream = false;
};

class SyntaxContext {
 public:
  // The no-document variant (what the content lexer reads with, plain set).
  explicit SyntaxContext(bool plain_syntax = false) : plain_(plain_syntax) {}
  static SyntaxContext no_document(bool plain_syntax) { return SyntaxContext(plain_syntax); }
  // A new document variant: empty chain, no current object, both flags clear.
  static SyntaxContext for_document(SyntaxDocumentData* document) {
    SyntaxContext c;
    c.record_ = std::make_shared<SyntaxContextRecord>();
    c.record_->document = document;
    return c;
  }

  bool has_record() const { return record_ != nullptr; }
  SyntaxDocumentData* document() const { return record_ ? record_->document : nullptr; }
  bool plain_syntax() const { return record_ ? record_->plain_syntax : plain_; }
  bool in_object_stream() const { return record_ && record_->in_object_stream; }
  std::optional<SyntaxObjRef> current_object() const {
    return record_ ? record_->current_object : std::nullopt;
  }
  bool is_visiting(SyntaxObjRef r) const {
    if (!record_) return false;
    for (const auto& v : record_->visiting)
      if (v == r) return true;
    return false;
  }
  const SyntaxContextRecord* record() const { return record_.get(); }

  // The record for changing, copied first when others share it, so that no
  // other holder sees the change. Meant for the document variant; a
  // no-document context becomes a record without a document.
  SyntaxContextRecord& make_exclusive() {
    if (!record_) {
      record_ = std::make_shared<SyntaxContextRecord>();
      record_->plain_syntax = plain_;
    } else if (record_.use_count() > 1) {
      record_ = std::make_shared<SyntaxContextRecord>(*record_);
    }
    return *record_;
  }

 private:
  std::shared_ptr<SyntaxContextRecord> record_;
  bool plain_ = false;
};

}  // namespace sarnitex::maldrin_syntax
