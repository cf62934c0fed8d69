#pragma once
// Cryptographic primitives that the PDF readers share: digests over
// several parts, SASLprep that says why it refused a text, and random
// bytes from the operating system.
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string_view>

#include "support/bytes.hpp"
#include "support/secret.hpp"

namespace sarnitex::crypt {

// MD5 of the parts, one after another.
std::array<std::uint8_t, 16> md5(std::initializer_list<support::ByteView> parts);
// The same into the caller's buffer (for digests that are secrets the caller wipes).
void md5(std::initializer_list<support::ByteView> parts, std::span<std::uint8_t, 16> out);

// Why SASLprep (RFC 4013) refused a text.
struct SaslprepRefusal {
  enum class Kind : std::uint8_t { ProhibitedCharacter, ProhibitedBidirectionalText };
  Kind kind = Kind::ProhibitedCharacter;
  char32_t character = 0;  // the first refused character, when one can be named (else 0)
  bool operator==(const SaslprepRefusal&) const = default;
};

enum class InvalidUtf8 : std::uint8_t {
  Refuse,      // bytes that are not UTF-8 are refused (ProhibitedCharacter, U+FFFD)
  Substitute,  // each invalid sequence is read as U+FFFD first
};

// SASLprep of UTF-8 text with ICU's RFC 4013 profile (unassigned code
// points refused). Printable ASCII passes unchanged.
std::expected<support::SecretBytes, SaslprepRefusal> saslprep(std::string_view text, InvalidUtf8 invalid);

// Fills the buffer from the operating system's random source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace sarnitex::crypt
