#pragma once
// Helpers shared by the crypt library's own sources. Not part of its
// interface: other libraries include "crypt/security.hpp" and
// "crypt/cipher.hpp" only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "support/bytes.hpp"
#include "support/secret.hpp"

namespace sarnitex::crypt::detail {

using support::ByteView;
using support::SecretBytes;

// The password padding string (ISO 32000 Algorithm 2 step a).
inline constexpr std::array<std::uint8_t, 32> kPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Key length in bytes for revisions 2 to 4: 5 for R 2, else the length in
// bits clamped to 40..128 and divided by 8.
std::size_t key_length_bytes(std::int64_t r, std::int64_t length_bits);

// The first 32 bytes of the password, filled up with the padding string.
SecretBytes pad_password(ByteView password);

// Wipes a fixed-size local buffer when it goes out of scope.
template <std::size_t N>
struct WipedArray {
  std::array<std::uint8_t, N> bytes{};
  WipedArray() = default;
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
  ~WipedArray() { support::secure_wipe(bytes.data(), bytes.size()); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes; }
  ByteView view() const { return bytes; }
};

// Digests through the platform library. `out` must hold digest_size bytes.
enum class Digest : std::uint8_t { Md5, Sha256, Sha384, Sha512 };
constexpr std::size_t digest_size(Digest d) {
  switch (d) {
    case Digest::Md5: return 16;
    case Digest::Sha256: return 32;
    case Digest::Sha384: return 48;
    case Digest::Sha512: return 64;
  }
  return 0;
}
void digest(Digest d, std::initializer_list<ByteView> parts, std::span<std::uint8_t> out);

// RC4 applied in place (for buffers that hold secrets).
void rc4_in_place(ByteView key, std::span<std::uint8_t> data);

// CBC into a caller's buffer, so secrets can go straight into a wiped
// buffer. The sizes the output must have:
std::size_t aes_cbc_encrypted_size(std::size_t plain_size, bool pad);
// `out` holds aes_cbc_encrypted_size(data.size(), pad) bytes.
void aes_cbc_encrypt_to(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool pad,
                        std::span<std::uint8_t> out);
// `out` holds at least data.size() rounded down to a multiple of 16 bytes and
// must not overlap `data`; returns the length of the result.
std::size_t aes_cbc_decrypt_to(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool unpad,
                               std::span<std::uint8_t> out);

// The 4, 3 or 2 low-order bytes of a number, least significant first.
template <std::size_t N, typename T>
std::array<std::uint8_t, N> le_bytes(T value) {
  std::array<std::uint8_t, N> out{};
  const auto u = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
  return out;
}

// Decodes the UTF-8 character at text[i] and advances i past it; each
// maximal ill-formed subpart reads as U+FFFD. Copies nothing, so it can
// walk a password in place.
char32_t next_code_point(std::string_view text, std::size_t& i);

// The values a new AES-256 (R 6) encryption writes, from the seed and the
// two passwords as saslprep_password prepared them.
struct Aes256Values {
  SecretBytes file_key;
  support::Bytes u, ue, o, oe, perms;
};
Aes256Values make_aes256_values(std::span<const std::uint8_t, 32> seed, ByteView user_password,
                                ByteView owner_password, std::int32_t p, bool encrypt_metadata);

}  // namespace sarnitex::crypt::detail
