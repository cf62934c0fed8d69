#pragma once
// The object layer's error and the object identifier it shows.
#include <cstdint>
#include <string>

namespace sarnitex::cos {

// An object's number and generation, shown as "{} {} R".
struct ObjectId {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;

  std::string to_string() const;
  bool operator==(const ObjectId&) const = default;
  auto operator<=>(const ObjectId&) const = default;
};

class Error {
 public:
  enum class Kind : std::uint8_t {
    NotPdf,
    Syntax,
    MissingObject,
    NotADictionary,
    Decode,
    PasswordRequired,
    WrongPassword,
    UnsupportedSecurity,
    LockPoisoned,
    ReadOnlyDecodeLimit,
    // A new encryption refused a password; the security handler's own
    // message, shown unchanged.
    PasswordNotEncodable,
  };

  static Error not_pdf() { return Error(Kind::NotPdf); }
  static Error syntax(std::string message, std::uint64_t offset) {
    Error e(Kind::Syntax);
    e.text_ = std::move(message);
    e.offset_ = offset;
    return e;
  }
  static Error missing_object(std::uint32_t number) {
    Error e(Kind::MissingObject);
    e.id_.number = number;
    return e;
  }
  static Error not_a_dictionary(ObjectId id) {
    Error e(Kind::NotADictionary);
    e.id_ = id;
    return e;
  }
  // The filter chain's message (or one of the object layer's decode texts).
  static Error decode(std::string message) {
    Error e(Kind::Decode);
    e.text_ = std::move(message);
    return e;
  }
  static Error password_required() { return Error(Kind::PasswordRequired); }
  static Error wrong_password() { return Error(Kind::WrongPassword); }
  static Error unsupported_security(std::string text) {
    Error e(Kind::UnsupportedSecurity);
    e.text_ = std::move(text);
    return e;
  }
  static Error lock_poisoned() { return Error(Kind::LockPoisoned); }
  static Error read_only_decode_limit() { return Error(Kind::ReadOnlyDecodeLimit); }
  static Error password_not_encodable(std::string message) {
    Error e(Kind::PasswordNotEncodable);
    e.text_ = std::move(message);
    return e;
  }

  Kind kind() const { return kind_; }
  // Syntax: the message; Decode: the chain's message; UnsupportedSecurity: its text;
  // PasswordNotEncodable: the whole message.
  const std::string& text() const { return text_; }
  std::uint64_t offset() const { return offset_; }
  // MissingObject: the number; NotADictionary: the id.
  std::uint32_t number() const { return id_.number; }
  ObjectId id() const { return id_; }

  // The display text.
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::uint64_t offset_ = 0;
  ObjectId id_;
};

}  // namespace sarnitex::cos
