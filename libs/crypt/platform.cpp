#include "crypt/platform.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>

#include "support/shared_library.hpp"

namespace sarnitex::crypt {
namespace {

struct Loaded {
  PlatformCrypto api{};
  std::string failure;  // empty when every function was found
};

Loaded load() {
  static support::OnDemandLibrary library(SARNITEX_CRYPTO_SONAME);
  Loaded out;
  if (!library.available()) {
    out.failure = "the platform cryptography library could not be opened: " + library.failure();
    return out;
  }
  auto get = [&](auto& slot, const char* name) {
    slot = library.fn<std::remove_reference_t<decltype(slot)>>(name);
    if (!slot && out.failure.empty()) out.failure = std::string("the platform library lacks ") + name;
  };
  PlatformCrypto& a = out.api;
  get(a.EVP_CIPHER_fetch, "EVP_CIPHER_fetch");
  get(a.EVP_MD_fetch, "EVP_MD_fetch");
  get(a.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new");
  get(a.EVP_CipherInit_ex2, "EVP_CipherInit_ex2");
  get(a.EVP_CIPHER_CTX_set_padding, "EVP_CIPHER_CTX_set_padding");
  get(a.EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free");
  get(a.EVP_CipherUpdate, "EVP_CipherUpdate");
  get(a.EVP_MD_CTX_new, "EVP_MD_CTX_new");
  get(a.EVP_DigestInit_ex2, "EVP_DigestInit_ex2");
  get(a.EVP_DigestUpdate, "EVP_DigestUpdate");
  get(a.EVP_DigestFinal_ex, "EVP_DigestFinal_ex");
  get(a.EVP_MD_CTX_free, "EVP_MD_CTX_free");
  get(a.CRYPTO_memcmp, "CRYPTO_memcmp");
  return out;
}

}  // namespace

const PlatformCrypto& platform_crypto() {
  static const Loaded loaded = load();
  if (!loaded.failure.empty()) throw std::runtime_error(loaded.failure);
  return loaded.api;
}

}  // namespace sarnitex::crypt
