#pragma once
// The few functions of the platform cryptography library (OpenSSL 3) that
// the security handler uses, taken from the library when first needed.
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace sarnitex::crypt {

struct PlatformCrypto {
  decltype(&::EVP_CIPHER_fetch) EVP_CIPHER_fetch;
  decltype(&::EVP_MD_fetch) EVP_MD_fetch;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
  decltype(&::EVP_CipherInit_ex2) EVP_CipherInit_ex2;
  decltype(&::EVP_CIPHER_CTX_set_padding) EVP_CIPHER_CTX_set_padding;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
  decltype(&::EVP_CipherUpdate) EVP_CipherUpdate;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_DigestInit_ex2) EVP_DigestInit_ex2;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::CRYPTO_memcmp) CRYPTO_memcmp;
};

// The library's functions, loaded on the first call. Throws
// std::runtime_error when the library or one of the functions is missing.
const PlatformCrypto& platform_crypto();

}  // namespace sarnitex::crypt
