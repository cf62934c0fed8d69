#pragma once
// The security handler's error. It never carries a password, a key or any
// byte derived from one.
#include <cstdint>
#include <string>

namespace sarnitex::crypt {

class Error {
 public:
  enum class Kind : std::uint8_t {
    // No password candidate matched.
    IncorrectPassword,
    // The handler or the revision is not supported; text "/Filter /{}" or "revision {}".
    Unsupported,
    // The dictionary's values have impossible sizes.
    Malformed,
    // A new RC4 or AES-128 encryption was asked for with a password that
    // PDFDocEncoding cannot hold without dropping characters; text "user"
    // or "owner".
    PasswordNotEncodable,
  };

  static Error incorrect_password() { return Error(Kind::IncorrectPassword, {}); }
  static Error unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
  static Error malformed(std::string text) { return Error(Kind::Malformed, std::move(text)); }
  static Error password_not_encodable(std::string which) {
    return Error(Kind::PasswordNotEncodable, std::move(which));
  }

  Kind kind() const { return kind_; }
  // Unsupported and Malformed: the text inside the message; PasswordNotEncodable:
  // which password ("user" or "owner").
  const std::string& text() const { return text_; }

  // "the password is incorrect", "unsupported security handler: {}",
  // "malformed encryption dictionary: {}", or the refusal of a password
  // that RC4 and AES-128 cannot hold.
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace sarnitex::crypt
