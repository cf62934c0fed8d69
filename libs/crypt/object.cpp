// Object encryption: crypt filters, per-object keys and the encryption of
// one string's or stream's bytes.
#include <algorithm>

#include "crypt/detail.hpp"
#include "crypt/security.hpp"

namespace sarnitex::crypt {

using detail::Digest;
using detail::WipedArray;

CryptFilters build_crypt_filter_map(const SecurityParams& params) {
  CryptFilters f;
  for (const auto& [name, method] : params.crypt_filters) f.map.try_emplace(name, method);
  f.string_method = crypt_filter_method(f.map, params.str_f);
  f.stream_method = crypt_filter_method(f.map, params.stm_f);
  f.embedded_file_method = crypt_filter_method(f.map, params.eff.empty() ? params.stm_f : params.eff);
  return f;
}

CryptMethod crypt_filter_method(const CryptFilterMap& map, std::string_view name) {
  if (name.empty() || name == "Identity" || map.empty()) return CryptMethod::None;
  const auto it = map.find(std::string(name));
  return it == map.end() ? CryptMethod::None : it->second;
}

SecretBytes object_key(const SecurityHandler& handler, CryptMethod method, std::uint32_t number,
                       std::uint16_t generation) {
  switch (method) {
    case CryptMethod::None: return SecretBytes();
    case CryptMethod::AESV3: return handler.file_key();
    case CryptMethod::V2:
    case CryptMethod::AESV2: break;
  }
  SecretBytes key = handler.file_key();
  // Under V 4 an RC4 filter with a short file key works on the key
  // extended with zero bytes to 16.
  if (method == CryptMethod::V2 && handler.params().v == 4 && key.size() <= 15) key.resize(16);
  static constexpr std::array<std::uint8_t, 4> kSalt = {'s', 'A', 'l', 'T'};
  const auto num = detail::le_bytes<3>(number);
  const auto gen = detail::le_bytes<2>(generation);
  WipedArray<16> d;
  detail::digest(Digest::Md5,
                 {key.view(), num, gen, method == CryptMethod::AESV2 ? ByteView(kSalt) : ByteView()}, d.span());
  return SecretBytes(d.view().first(std::min<std::size_t>(key.size() + 5, 16)));
}

Bytes crypt_object_data(const SecurityHandler& handler, CryptMethod method, std::uint32_t number,
                        std::uint16_t generation, ByteView data, bool encrypt) {
  if (handler.file_key().empty() || method == CryptMethod::None) return Bytes(data.begin(), data.end());
  const SecretBytes key = object_key(handler, method, number, generation);
  if (method == CryptMethod::V2) return rc4(key.view(), data);

  if (encrypt) {
    // The IV comes from the data itself, so encrypting the same object
    // twice gives the same bytes.
    std::array<std::uint8_t, 32> digest{};
    detail::digest(Digest::Sha256,
                   {key.view(), detail::le_bytes<4>(number), detail::le_bytes<2>(generation), data}, digest);
    const std::span<const std::uint8_t, 16> iv(digest.data(), 16);
    Bytes out(16 + detail::aes_cbc_encrypted_size(data.size(), true));
    std::copy(iv.begin(), iv.end(), out.begin());
    detail::aes_cbc_encrypt_to(key.view(), iv, data, true, std::span<std::uint8_t>(out).subspan(16));
    support::secure_wipe(digest.data(), digest.size());
    return out;
  }
  if (data.size() < 16) return Bytes();
  return aes_cbc_decrypt(key.view(), std::span<const std::uint8_t, 16>(data.data(), 16), data.subspan(16), true);
}

}  // namespace sarnitex::crypt
