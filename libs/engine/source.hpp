#pragma once
// Opening another PDF whose pages an operation copies (combining files,
// inserting or replacing pages): it must open and its security settings
// must allow copying pages.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "cos/document.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

class SourceOpenError {
 public:
  enum class Kind : std::uint8_t { PasswordProtected, WrongPassword, CopyingRefused, ObjectLayer };

  static SourceOpenError password_protected() { return SourceOpenError(Kind::PasswordProtected); }
  static SourceOpenError wrong_password() { return SourceOpenError(Kind::WrongPassword); }
  static SourceOpenError copying_refused() { return SourceOpenError(Kind::CopyingRefused); }
  // The object layer's message, or "the file could not be read".
  static SourceOpenError object_layer(std::string message) {
    SourceOpenError e(Kind::ObjectLayer);
    e.text_ = std::move(message);
    return e;
  }

  // A failed open at the object layer: a missing or wrong password keeps
  // its own kind, anything else the object layer's message.
  static SourceOpenError from_open_failure(const cos::Error& error);

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  explicit SourceOpenError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
};

// Opens the bytes at the object layer (editable, 1 GiB limit) with the
// password and checks that copying pages is allowed.
std::expected<cos::Document, SourceOpenError> open_source_document(std::shared_ptr<const support::Bytes> bytes,
                                                                   const std::optional<std::string>& password);

}  // namespace sarnitex::engine
