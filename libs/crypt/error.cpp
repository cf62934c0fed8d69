#include "crypt/error.hpp"

#include <fmt/format.h>

namespace sarnitex::crypt {

std::string Error::message() const {
  switch (kind_) {
    case Kind::IncorrectPassword: return "the password is incorrect";
    case Kind::Unsupported: return fmt::format("unsupported security handler: {}", text_);
    case Kind::Malformed: return fmt::format("malformed encryption dictionary: {}", text_);
    case Kind::PasswordNotEncodable:
      return fmt::format(
          "the {} password has characters that RC4 and AES-128 encryption cannot represent; "
          "use AES-256 or Latin characters only; nothing was changed",
          text_);
  }
  return {};
}

}  // namespace sarnitex::crypt
