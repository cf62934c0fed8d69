#include "engine/source.hpp"

#include <exception>

#include "crypt/security.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::int32_t kModifyBit = 8;
constexpr std::int32_t kCopyBit = 16;
constexpr std::int32_t kAssembleBit = 1024;

bool copying_pages_allowed(const crypt::Permissions& p) {
  if (p.owner) return true;
  const std::int32_t needed = p.revision <= 2 ? kModifyBit | kCopyBit : kAssembleBit | kCopyBit;
  return (p.flags & needed) == needed;
}

}  // namespace

std::string SourceOpenError::message() const {
  switch (kind_) {
    case Kind::PasswordProtected:
      return "it is password-protected";
    case Kind::WrongPassword:
      return "the password is wrong";
    case Kind::CopyingRefused:
      return "its security settings don't allow copying pages";
    case Kind::ObjectLayer:
      return text_;
  }
  return text_;
}

SourceOpenError SourceOpenError::from_open_failure(const cos::Error& error) {
  switch (error.kind()) {
    case cos::Error::Kind::PasswordRequired:
      return password_protected();
    case cos::Error::Kind::WrongPassword:
      return wrong_password();
    default:
      return object_layer(error.message());
  }
}

std::expected<cos::Document, SourceOpenError> open_source_document(std::shared_ptr<const support::Bytes> bytes,
                                                                   const std::optional<std::string>& password) {
  std::optional<std::expected<cos::Document, cos::Error>> opened;
  try {
    opened.emplace(cos::Document::open(std::move(bytes), password, cos::Document::kMaxDecodeLimit));
  } catch (...) {
    // A failure the object layer did not expect (memory exhausted included).
    return std::unexpected(SourceOpenError::object_layer("the file could not be read"));
  }
  if (!*opened) return std::unexpected(SourceOpenError::from_open_failure(opened->error()));
  cos::Document& document = **opened;
  if (document.security && !copying_pages_allowed(crypt::effective_permissions(*document.security))) {
    return std::unexpected(SourceOpenError::copying_refused());
  }
  return std::move(document);
}

}  // namespace sarnitex::engine
