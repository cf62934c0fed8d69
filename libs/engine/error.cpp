#include "engine/error.hpp"

namespace sarnitex::engine {

EngineError EngineError::source_unusable(std::string_view name, std::string_view reason) {
  std::string text;
  text.reserve(name.size() + 2 + reason.size());
  text.append(name).append(": ").append(reason);
  return EngineError(Kind::SourceUnusable, std::move(text));
}

std::string EngineError::message() const {
  switch (kind_) {
    case Kind::NoSuchDocument:
      return "no such document";
    case Kind::NotEditable:
      return "this document can't be edited: " + text_;
    case Kind::NotPermitted:
      return "the document's security settings don't allow " + text_ +
             "; open it with the owner password to make this change";
    case Kind::WrongPassword:
      return "the password is incorrect";
    case Kind::WriteFailed:
      return "the edited document could not be written: " + text_;
    case Kind::ReopenFailed:
      return "the edited document could not be reopened: " + text_;
    case Kind::SourceUnusable:
      return "couldn't use " + text_;
    case Kind::NothingToUndo:
      return "nothing to undo";
    case Kind::NothingToRedo:
      return "nothing to redo";
    case Kind::Cancelled:
      return "cancelled";
    case Kind::SignedRewrite:
      return text_ + " isn't possible in a signed document: it would rewrite the file and invalidate the signatures";
    case Kind::SignedFullSave:
      return "this document is signed: rewriting it would invalidate its signatures (save it incrementally instead)";
    // Wrapped errors and plain texts are shown exactly as they are.
    case Kind::Organize:
      return organize_ ? organize_->message() : text_;
    case Kind::Outline:
    case Kind::Annot:
    case Kind::Measure:
    case Kind::Invalid:
    case Kind::Form:
    case Kind::Redact:
    case Kind::Failed:
    case Kind::Tagging:
    case Kind::FormData:
    case Kind::ContentEdit:
    case Kind::Create:
    case Kind::Sign:
    case Kind::Optimize:
    case Kind::Refused:
      return text_;
  }
  return text_;
}

}  // namespace sarnitex::engine
