#include "corvane/crypt_filters.hpp"

#include <algorithm>
#include <array>

#include "crypt/primitives.hpp"
#include "corvane/decode.hpp"
#include "corvane/security.hpp"
#include "crypt/cipher.hpp"

namespace sarnitex::corvane {
namespace {

using Kind = CorvaneDecryptionError::Kind;
using support::SecretBytes;

constexpr std::array<std::uint8_t, 4> kAesSalt = {0x73, 0x41, 0x6C, 0x54};

// ISO 32000 Algorithm 1: MD5 of the file key, the object number and
// generation (and the AES salt), cut to n + 5 bytes, at most 16.
SecretBytes object_key(ByteView file_key, std::uint32_t number, std::uint16_t generation, bool aes) {
  const std::array<std::uint8_t, 5> id = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                          static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(generation),
                                          static_cast<std::uint8_t>(generation >> 8)};
  auto digest = crypt::md5({file_key, ByteView(id), aes ? ByteView(kAesSalt) : ByteView()});
  SecretBytes key(ByteView(digest).first(std::min<std::size_t>(file_key.size() + 5, 16)));
  support::secure_wipe(digest.data(), digest.size());
  return key;
}

class IdentityCryptFilter final : public CryptFilter {
 public:
  std::string_view debug_name() const override { return "IdentityCryptFilter"; }
  std::string_view method() const override { return "Identity"; }
  std::expected<SecretBytes, CorvaneDecryptionError> compute_key(ByteView file_key, std::uint32_t,
                                                                 std::uint16_t) const override {
    return SecretBytes(file_key);
  }
  std::expected<Bytes, CorvaneDecryptionError> encrypt(ByteView, ByteView plain) const override {
    return Bytes(plain.begin(), plain.end());
  }
  std::expected<Bytes, CorvaneDecryptionError> decrypt(ByteView, ByteView data) const override {
    return Bytes(data.begin(), data.end());
  }
};

class Rc4CryptFilter final : public CryptFilter {
 public:
  std::string_view debug_name() const override { return "Rc4CryptFilter"; }
  std::string_view method() const override { return "V2"; }
  std::expected<SecretBytes, CorvaneDecryptionError> compute_key(ByteView file_key, std::uint32_t number,
                                                                 std::uint16_t generation) const override {
    return object_key(file_key, number, generation, false);
  }
  std::expected<Bytes, CorvaneDecryptionError> encrypt(ByteView key, ByteView plain) const override {
    return corvane_rc4(key, plain);
  }
  std::expected<Bytes, CorvaneDecryptionError> decrypt(ByteView key, ByteView data) const override {
    return corvane_rc4(key, data);
  }
};

class AesCryptFilter final : public CryptFilter {
 public:
  explicit AesCryptFilter(bool wide) : wide_(wide) {}
  std::string_view debug_name() const override { return wide_ ? "Aes256CryptFilter" : "Aes128CryptFilter"; }
  std::string_view method() const override { return wide_ ? "AESV3" : "AESV2"; }
  std::expected<SecretBytes, CorvaneDecryptionError> compute_key(ByteView file_key, std::uint32_t number,
                                                                 std::uint16_t generation) const override {
    if (wide_) return SecretBytes(file_key);
    return object_key(file_key, number, generation, true);
  }
  std::expected<Bytes, CorvaneDecryptionError> encrypt(ByteView key, ByteView plain) const override {
    if (key.size() != key_size()) return std::unexpected(Kind::InvalidKeyLength);
    std::array<std::uint8_t, 16> iv{};
    crypt::random_bytes(iv);
    Bytes out(iv.begin(), iv.end());
    const Bytes body = crypt::aes_cbc_encrypt(key, iv, plain, true);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  std::expected<Bytes, CorvaneDecryptionError> decrypt(ByteView key, ByteView data) const override {
    if (key.size() != key_size()) return std::unexpected(Kind::InvalidKeyLength);
    if (data.size() % 16 != 0) return std::unexpected(Kind::InvalidCipherTextLength);
    if (data.size() <= 16) return Bytes{};
    std::array<std::uint8_t, 16> iv{};
    std::copy_n(data.begin(), 16, iv.begin());
    Bytes plain = crypt::aes_cbc_decrypt(key, iv, data.subspan(16), false);
    const std::uint8_t p = plain.empty() ? 0 : plain.back();
    if (p < 1 || p > 16 || p > plain.size() ||
        !std::all_of(plain.end() - p, plain.end(), [p](std::uint8_t b) { return b == p; }))
      return std::unexpected(Kind::Padding);
    plain.resize(plain.size() - p);
    return plain;
  }

 private:
  std::size_t key_size() const { return wide_ ? 32 : 16; }
  bool wide_;
};

std::expected<void, CorvaneDecryptionError> decrypt_bytes(const CryptFilter& filter, ByteView file_key,
                                                          std::uint32_t number, std::uint16_t generation,
                                                          ByteView data, Bytes& out) {
  auto key = filter.compute_key(file_key, number, generation);
  if (!key) return std::unexpected(key.error());
  auto plain = filter.decrypt(key->view(), data);
  if (!plain) return std::unexpected(plain.error());
  out = std::move(*plain);
  return {};
}

// The filter that a stream's own Crypt filter entry names.
CryptFilterPtr stream_crypt_filter(const CorvaneEncryptionState& state, const CorvaneStream& stream) {
  auto filters = corvane_stream_filters(stream);
  if (!filters || std::find(filters->begin(), filters->end(), "Crypt") == filters->end())
    return corvane_stream_filter(state);
  auto* parms = stream.dict.find("DecodeParms");
  auto* parms_dict = parms ? parms->as_dict() : nullptr;
  if (!parms_dict) return corvane_stream_filter(state);
  if (auto* name = parms_dict->find("Name"))
    if (auto* n = name->as_name())
      if (auto it = state.crypt_filters.find(n->bytes); it != state.crypt_filters.end()) return it->second;
  return corvane_identity_crypt_filter();
}

std::expected<void, CorvaneDecryptionError> decrypt_walk(const CorvaneEncryptionState& state, std::uint32_t number,
                                                         std::uint16_t generation, CorvaneObject& object) {
  if (auto* stream = object.as_stream()) {
    if (corvane_dict_has_type(stream->dict, "XRef")) return {};
    if (!state.encrypt_metadata && corvane_dict_has_type(stream->dict, "Metadata")) return {};
    const CryptFilterPtr filter = stream_crypt_filter(state, *stream);
    Bytes plain;
    if (auto r = decrypt_bytes(*filter, state.file_key.view(), number, generation, stream->content, plain); !r) return r;
    corvane_set_stream_content(*stream, std::move(plain));
    return {};
  }
  if (auto* dict = object.as_dict()) {
    if (!state.encrypt_metadata && corvane_dict_has_type(*dict, "Metadata")) return {};
    for (std::size_t i = 0; i < dict->size(); ++i)
      if (auto r = decrypt_walk(state, number, generation, dict->value_at(i)); !r) return r;
    return {};
  }
  if (auto* items = object.as_array()) {
    for (auto& item : *items)
      if (auto r = decrypt_walk(state, number, generation, item); !r) return r;
    return {};
  }
  if (auto* s = object.as_string()) {
    const CryptFilterPtr filter = corvane_string_filter(state);
    Bytes plain;
    if (auto r = decrypt_bytes(*filter, state.file_key.view(), number, generation, support::as_bytes(s->bytes), plain); !r)
      return r;
    s->bytes.assign(plain.begin(), plain.end());
  }
  return {};
}

CryptFilterPtr choose(const CorvaneEncryptionState& state, const std::string& name) {
  if (state.version < 4) return corvane_rc4_crypt_filter();
  if (name.empty()) return corvane_identity_crypt_filter();
  if (auto it = state.crypt_filters.find(name); it != state.crypt_filters.end()) return it->second;
  if (name == "Identity") return corvane_identity_crypt_filter();
  return corvane_rc4_crypt_filter();
}

}  // namespace

CryptFilterPtr corvane_identity_crypt_filter() {
  static const CryptFilterPtr f = std::make_shared<IdentityCryptFilter>();
  return f;
}
CryptFilterPtr corvane_rc4_crypt_filter() {
  static const CryptFilterPtr f = std::make_shared<Rc4CryptFilter>();
  return f;
}
CryptFilterPtr corvane_aes128_crypt_filter() {
  static const CryptFilterPtr f = std::make_shared<AesCryptFilter>(false);
  return f;
}
CryptFilterPtr corvane_aes256_crypt_filter() {
  static const CryptFilterPtr f = std::make_shared<AesCryptFilter>(true);
  return f;
}

CorvaneCryptFilterMap corvane_crypt_filters(const CorvaneDocument& doc) {
  CorvaneCryptFilterMap map;
  auto encrypt = corvane_encrypt_dict(doc);
  if (!encrypt) return map;
  auto* cf = (*encrypt)->find("CF");
  auto* cf_dict = cf ? cf->as_dict() : nullptr;
  if (!cf_dict) return map;
  for (const auto& [name, value] : *cf_dict) {
    auto* entry = value.as_dict();
    if (!entry) continue;
    if (auto* type = entry->find("Type")) {
      auto* type_name = type->as_name();
      if (!type_name || type_name->bytes != "CryptFilter") continue;
    }
    CryptFilterPtr filter = corvane_identity_crypt_filter();
    if (auto* cfm = entry->find("CFM"))
      if (auto* method = cfm->as_name()) {
        if (method->bytes == "Identity") {
          filter = corvane_identity_crypt_filter();
        } else if (method->bytes == "V2") {
          filter = corvane_rc4_crypt_filter();
        } else if (method->bytes == "AESV2") {
          filter = corvane_aes128_crypt_filter();
        } else if (method->bytes == "AESV3") {
          filter = corvane_aes256_crypt_filter();
        } else {
          continue;
        }
      }
    map.insert_or_assign(name, filter);
  }
  return map;
}

CryptFilterPtr corvane_stream_filter(const CorvaneEncryptionState& state) { return choose(state, state.stream_filter); }
CryptFilterPtr corvane_string_filter(const CorvaneEncryptionState& state) { return choose(state, state.string_filter); }

std::expected<void, CorvaneDecryptionError> corvane_decrypt_object(const CorvaneEncryptionState& state,
                                                                   std::uint32_t number, std::uint16_t generation,
                                                                   CorvaneObject& object) {
  return decrypt_walk(state, number, generation, object);
}

}  // namespace sarnitex::corvane
