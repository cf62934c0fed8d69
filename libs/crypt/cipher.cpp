// RC4, AES in CBC mode and the digests. The platform library (OpenSSL 3,
// EVP interface) supplies the AES block cipher and the digests; the CBC
// chaining and RC4 are ours. The platform library is opened when first
// needed: most runs read no encrypted file.
#include "crypt/cipher.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "crypt/detail.hpp"
#include "crypt/platform.hpp"

namespace sarnitex::crypt {
namespace {

using detail::WipedArray;

const PlatformCrypto& api() { return platform_crypto(); }

// Algorithms fetched once per process; the library picks the processor's
// AES instructions itself when they exist. Never freed: they live as long
// as the process.
const EVP_CIPHER* fetch_cipher(const char* name) {
  const EVP_CIPHER* c = api().EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (c == nullptr) throw std::runtime_error(std::string("the platform library lacks ") + name);
  return c;
}
const EVP_MD* fetch_md(const char* name) {
  const EVP_MD* m = api().EVP_MD_fetch(nullptr, name, nullptr);
  if (m == nullptr) throw std::runtime_error(std::string("the platform library lacks ") + name);
  return m;
}

const EVP_CIPHER* aes128_ecb() {
  static const EVP_CIPHER* c = fetch_cipher("AES-128-ECB");
  return c;
}
const EVP_CIPHER* aes256_ecb() {
  static const EVP_CIPHER* c = fetch_cipher("AES-256-ECB");
  return c;
}

const EVP_MD* md_for(detail::Digest d) {
  switch (d) {
    case detail::Digest::Md5: {
      static const EVP_MD* m = fetch_md("MD5");
      return m;
    }
    case detail::Digest::Sha256: {
      static const EVP_MD* m = fetch_md("SHA2-256");
      return m;
    }
    case detail::Digest::Sha384: {
      static const EVP_MD* m = fetch_md("SHA2-384");
      return m;
    }
    case detail::Digest::Sha512: {
      static const EVP_MD* m = fetch_md("SHA2-512");
      return m;
    }
  }
  throw std::logic_error("unknown digest");
}

[[noreturn]] void platform_failure(const char* what) {
  throw std::runtime_error(std::string("the platform cryptography failed: ") + what);
}

// The AES block cipher applied to whole 16-byte blocks (ECB), built once per
// call from the key as the cipher choice rule says.
class AesBlocks {
 public:
  AesBlocks(ByteView key, bool encrypt) : ctx_(api().EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr) platform_failure("cipher context");
    const bool wide = key.size() >= 32;
    WipedArray<32> k;
    std::copy_n(key.begin(), std::min<std::size_t>(key.size(), wide ? 32 : 16), k.data());
    if (api().EVP_CipherInit_ex2(ctx_, wide ? aes256_ecb() : aes128_ecb(), k.data(), nullptr, encrypt ? 1 : 0,
                           nullptr) != 1 ||
        api().EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
      api().EVP_CIPHER_CTX_free(ctx_);
      platform_failure("AES key set-up");
    }
  }
  AesBlocks(const AesBlocks&) = delete;
  AesBlocks& operator=(const AesBlocks&) = delete;
  ~AesBlocks() { api().EVP_CIPHER_CTX_free(ctx_); }  // cleanses the key schedule

  // `size` is a multiple of 16; in and out may be the same buffer.
  void run(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    while (size > 0) {
      const std::size_t n = std::min(size, kChunk);
      int written = 0;
      if (api().EVP_CipherUpdate(ctx_, out, &written, in, static_cast<int>(n)) != 1 ||
          static_cast<std::size_t>(written) != n)
        platform_failure("AES block operation");
      in += n;
      out += n;
      size -= n;
    }
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace

namespace detail {

void digest(Digest d, std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) {
  if (out.size() != digest_size(d)) throw std::logic_error("digest output of the wrong size");
  EVP_MD_CTX* ctx = api().EVP_MD_CTX_new();
  if (ctx == nullptr) platform_failure("digest context");
  bool ok = api().EVP_DigestInit_ex2(ctx, md_for(d), nullptr) == 1;
  for (ByteView part : parts) {
    if (!ok) break;
    if (!part.empty()) ok = api().EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  }
  unsigned int written = 0;
  if (ok) ok = api().EVP_DigestFinal_ex(ctx, out.data(), &written) == 1 && written == out.size();
  api().EVP_MD_CTX_free(ctx);  // cleanses the digest state
  if (!ok) platform_failure("digest");
}

void rc4_in_place(ByteView key, std::span<std::uint8_t> data) {
  if (key.empty()) return;
  WipedArray<256> s;
  for (std::size_t i = 0; i < 256; ++i) s.bytes[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s.bytes[i] + key[i % key.size()]);
    std::swap(s.bytes[i], s.bytes[j]);
  }
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  for (std::uint8_t& b : data) {
    x = static_cast<std::uint8_t>(x + 1);
    y = static_cast<std::uint8_t>(y + s.bytes[x]);
    std::swap(s.bytes[x], s.bytes[y]);
    b ^= s.bytes[static_cast<std::uint8_t>(s.bytes[x] + s.bytes[y])];
  }
}

std::size_t aes_cbc_encrypted_size(std::size_t plain_size, bool pad) {
  if (pad) return (plain_size / 16 + 1) * 16;
  return (plain_size + 15) / 16 * 16;
}

void aes_cbc_encrypt_to(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool pad,
                        std::span<std::uint8_t> out) {
  const std::size_t total = aes_cbc_encrypted_size(data.size(), pad);
  if (out.size() != total) throw std::logic_error("CBC output of the wrong size");
  if (total == 0) return;
  AesBlocks aes(key, true);
  WipedArray<16> block;
  const std::uint8_t* prev = iv.data();
  const std::size_t whole = data.size() / 16;
  for (std::size_t b = 0; b < total / 16; ++b) {
    const std::size_t at = b * 16;
    if (b < whole) {
      std::memcpy(block.data(), data.data() + at, 16);
    } else {
      // The last, partial or empty block: PKCS#7 bytes or zero fill.
      const std::size_t rest = data.size() - at;
      const auto fill = pad ? static_cast<std::uint8_t>(16 - rest) : std::uint8_t{0};
      std::fill(block.bytes.begin(), block.bytes.end(), fill);
      if (rest > 0) std::memcpy(block.data(), data.data() + at, rest);
    }
    for (std::size_t i = 0; i < 16; ++i) block.bytes[i] ^= prev[i];
    aes.run(block.data(), out.data() + at, 16);
    prev = out.data() + at;
  }
}

std::size_t aes_cbc_decrypt_to(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool unpad,
                               std::span<std::uint8_t> out) {
  const std::size_t total = data.size() / 16 * 16;
  if (out.size() < total) throw std::logic_error("CBC output too small");
  if (total == 0) return 0;
  // Every block is deciphered at once, then each is XORed with the block
  // (or IV) before it.
  AesBlocks aes(key, false);
  aes.run(data.data(), out.data(), total);
  for (std::size_t i = 0; i < 16; ++i) out[i] ^= iv[i];
  for (std::size_t at = 16; at < total; ++at) out[at] ^= data[at - 16];
  std::size_t length = total;
  if (unpad) {
    const std::uint8_t n = out[total - 1];
    if (n >= 1 && n <= 16 &&
        std::all_of(out.begin() + static_cast<std::ptrdiff_t>(total - n), out.begin() + static_cast<std::ptrdiff_t>(total),
                    [n](std::uint8_t b) { return b == n; }))
      length = total - n;
  }
  return length;
}

}  // namespace detail

Bytes rc4(ByteView key, ByteView data) {
  Bytes out(data.begin(), data.end());
  detail::rc4_in_place(key, out);
  return out;
}

Bytes aes_cbc_encrypt(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool pad) {
  Bytes out(detail::aes_cbc_encrypted_size(data.size(), pad));
  detail::aes_cbc_encrypt_to(key, iv, data, pad, out);
  return out;
}

Bytes aes_cbc_decrypt(ByteView key, std::span<const std::uint8_t, 16> iv, ByteView data, bool unpad) {
  Bytes out(data.size() / 16 * 16);
  out.resize(detail::aes_cbc_decrypt_to(key, iv, data, unpad, out));
  return out;
}

}  // namespace sarnitex::crypt
