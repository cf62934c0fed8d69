#pragma once
// The ciphers of the security handler: RC4 and AES in CBC mode. RC4 and
// the CBC chaining are written here; the AES block cipher is the
// platform's (with the processor's AES instructions when it has them).
// None of these can fail: a wrong key or damaged data gives wrong bytes.
#include <cstdint>
#include <span>

#include "support/bytes.hpp"

namespace sarnitex::crypt {

using support::Bytes;
using support::ByteView;

// RC4 of the data under the key; the same call encrypts and decrypts. An
// empty key returns the data unchanged.
Bytes rc4(ByteView key, ByteView data);

// AES in CBC mode. A key of 32 bytes or more selects AES-256 with its first
// 32 bytes; a shorter key selects AES-128 with its first 16 bytes, filled up
// with zero bytes when shorter.
//
// Encrypting with `pad` adds PKCS#7 padding (1 to 16 bytes); without it,
// data that is not a multiple of 16 bytes is filled up with zero bytes.
Bytes aes_cbc_encrypt(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool pad);

// Decrypts the whole 16-byte blocks of the data (a trailing partial block is
// ignored). With `unpad`, PKCS#7 padding is removed only when it is intact;
// otherwise every decrypted byte is returned.
Bytes aes_cbc_decrypt(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool unpad);

}  // namespace sarnitex::crypt
