#pragma once
// The engine's one error type: 27 kinds, each shown as one sentence. The
// kinds that wrap a feature library's error show that error's own text,
// never re-worded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "organize/error.hpp"

namespace sarnitex::engine {

class EngineError {
 public:
  // Declared in the order the engine's code relies on; the value carries
  // no other meaning.
  enum class Kind : std::uint8_t {
    NoSuchDocument = 0,
    NotEditable = 1,
    NotPermitted = 2,
    Organize = 3,
    Outline = 4,
    Annot = 5,
    Measure = 6,
    Invalid = 7,
    WrongPassword = 8,
    Form = 9,
    Redact = 10,
    Failed = 11,
    Tagging = 12,
    FormData = 13,
    ContentEdit = 14,
    Create = 15,
    WriteFailed = 16,
    ReopenFailed = 17,
    SourceUnusable = 18,
    NothingToUndo = 19,
    NothingToRedo = 20,
    Sign = 21,
    Optimize = 22,
    Cancelled = 23,
    SignedRewrite = 24,
    SignedFullSave = 25,
    Refused = 26,
  };
  static constexpr std::size_t kKindCount = 27;

  // The permission phrases of NotPermitted.
  static constexpr const char* kChangesPhrase = "changes to the document";
  static constexpr const char* kPageChangesPhrase = "page changes";
  static constexpr const char* kCommentsPhrase = "comments";
  static constexpr const char* kFillingPhrase = "filling in form fields";
  static constexpr const char* kSecurityPhrase = "changing security";
  static constexpr const char* kPdfaEncryptionPhrase = "removing the encryption, which PDF/A forbids";
  static constexpr const char* kCopyingPhrase = "copying text and images";

  static EngineError no_such_document() { return EngineError(Kind::NoSuchDocument); }
  // The object layer's reason, kept when the document was opened for viewing only.
  static EngineError not_editable(std::string reason) { return EngineError(Kind::NotEditable, std::move(reason)); }
  static EngineError not_permitted(std::string phrase) { return EngineError(Kind::NotPermitted, std::move(phrase)); }
  static EngineError invalid(std::string text) { return EngineError(Kind::Invalid, std::move(text)); }
  static EngineError wrong_password() { return EngineError(Kind::WrongPassword); }
  static EngineError failed(std::string text) { return EngineError(Kind::Failed, std::move(text)); }
  static EngineError tagging(std::string text) { return EngineError(Kind::Tagging, std::move(text)); }
  static EngineError write_failed(std::string text) { return EngineError(Kind::WriteFailed, std::move(text)); }
  static EngineError reopen_failed(std::string text) { return EngineError(Kind::ReopenFailed, std::move(text)); }
  // "name: reason" of a source document that could not be used.
  static EngineError source_unusable(std::string text) { return EngineError(Kind::SourceUnusable, std::move(text)); }
  static EngineError source_unusable(std::string_view name, std::string_view reason);
  static EngineError nothing_to_undo() { return EngineError(Kind::NothingToUndo); }
  static EngineError nothing_to_redo() { return EngineError(Kind::NothingToRedo); }
  static EngineError sign(std::string text) { return EngineError(Kind::Sign, std::move(text)); }
  static EngineError optimize(std::string text) { return EngineError(Kind::Optimize, std::move(text)); }
  static EngineError cancelled() { return EngineError(Kind::Cancelled); }
  // The operation's text: the history label of the refused change.
  static EngineError signed_rewrite(std::string operation) {
    return EngineError(Kind::SignedRewrite, std::move(operation));
  }
  static EngineError signed_full_save() { return EngineError(Kind::SignedFullSave); }
  static EngineError refused(std::string text) { return EngineError(Kind::Refused, std::move(text)); }

  // The wrapping kinds. The page library's error is kept as it is; until the
  // feature library of another family exists, its error travels as that
  // library's own message. Both are shown unchanged.
  static EngineError organize(organize::OrganizeError error) {
    EngineError e(Kind::Organize);
    e.organize_ = std::move(error);
    return e;
  }
  static EngineError outline(std::string message) { return EngineError(Kind::Outline, std::move(message)); }
  static EngineError annot(std::string message) { return EngineError(Kind::Annot, std::move(message)); }
  static EngineError measure(std::string message) { return EngineError(Kind::Measure, std::move(message)); }
  static EngineError form(std::string message) { return EngineError(Kind::Form, std::move(message)); }
  static EngineError redact(std::string message) { return EngineError(Kind::Redact, std::move(message)); }
  static EngineError form_data(std::string message) { return EngineError(Kind::FormData, std::move(message)); }
  static EngineError content_edit(std::string message) { return EngineError(Kind::ContentEdit, std::move(message)); }
  static EngineError create(std::string message) { return EngineError(Kind::Create, std::move(message)); }

  Kind kind() const { return kind_; }
  // The payload: the reason, phrase, operation, text or wrapped message;
  // empty for the kinds without one and for Organize.
  const std::string& text() const { return text_; }
  // Organize: the page library's error.
  const std::optional<organize::OrganizeError>& organize_error() const { return organize_; }

  // The sentence shown to the user.
  std::string message() const;

 private:
  explicit EngineError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<organize::OrganizeError> organize_;
};

}  // namespace sarnitex::engine
