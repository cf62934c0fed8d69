#pragma once
// ADAPTER (to move into libs/crypt): the primitives this reader needs that
// the crypt library does not offer publicly yet: MD5 over several parts,
// SASLprep that tells why it refused a text, and random bytes for AES
// initialization vectors. Written on OpenSSL EVP and ICU.
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "corvane/error.hpp"
#include "support/bytes.hpp"

namespace sarnitex::corvane::adapter {

std::array<std::uint8_t, 16> md5(std::initializer_list<support::ByteView> parts);

// RFC 4013 SASLprep of UTF-8 text, or why it was refused.
std::expected<std::string, CorvaneStringPrepError> saslprep(std::string_view text);

// Fills the buffer from the process's cryptographically secure generator,
// seeded from the operating system.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace sarnitex::corvane::adapter
