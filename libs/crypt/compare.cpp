#include "crypt/compare.hpp"

#include "crypt/platform.hpp"

namespace sarnitex::crypt {

bool same_security_settings(const SecurityHandler& a, const SecurityHandler& b) {
  const SecurityParams& x = a.params();
  const SecurityParams& y = b.params();
  if (x.r != y.r || x.v != y.v || x.length != y.length || x.p != y.p || x.encrypt_metadata != y.encrypt_metadata ||
      x.crypt_filters != y.crypt_filters)
    return false;
  const SecretBytes& kx = a.file_key();
  const SecretBytes& ky = b.file_key();
  if (kx.size() != ky.size()) return false;
  return kx.empty() || platform_crypto().CRYPTO_memcmp(kx.data(), ky.data(), kx.size()) == 0;
}

}  // namespace sarnitex::crypt
