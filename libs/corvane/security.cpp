#include "corvane/security.hpp"

#include <algorithm>
#include <vector>

#include "crypt/primitives.hpp"
#include "crypt/cipher.hpp"
#include "crypt/security.hpp"
#include "support/utf8.hpp"

namespace sarnitex::corvane {
namespace {

using Kind = CorvaneDecryptionError::Kind;

constexpr std::array<std::uint8_t, 32> kPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

constexpr std::array<std::uint8_t, 16> kZeroIv{};

std::unexpected<CorvaneError> decryption(Kind k) { return std::unexpected(CorvaneError::decryption(k)); }

// A 16-byte digest or round key, in memory that is wiped when released.
SecretBytes block16() {
  SecretBytes b;
  b.resize(16);
  return b;
}
std::span<std::uint8_t, 16> out16(SecretBytes& b) { return std::span<std::uint8_t, 16>(b.data(), 16); }

// Takes over bytes that a cipher produced into a plain buffer: the result
// is copied into `out` and the buffer wiped over its capacity.
void keep_secret(Bytes&& plain, SecretBytes& out) {
  out = SecretBytes(ByteView(plain));
  support::secure_wipe(plain.data(), plain.capacity());
}

// RC4 of `data` under `key`, replacing `data`.
void rc4_secret(ByteView key, SecretBytes& data) { keep_secret(corvane_rc4(key, data.view()), data); }

// The first 32 bytes of the password, filled up from the padding string.
SecretBytes padded(ByteView password) {
  SecretBytes out(password.first(std::min<std::size_t>(password.size(), 32)));
  out.append(ByteView(kPadding).first(32 - out.size()));
  return out;
}

// The key length n of revisions 2 to 4, in bytes.
std::size_t key_bytes(const CorvaneSecurityParams& p) {
  if (p.key_length && p.revision >= 3) return static_cast<std::size_t>(*p.key_length / 8);
  return 5;
}

// The first element of the trailer's ID.
std::expected<ByteView, CorvaneDecryptionError> first_file_id(const CorvaneDocument& doc) {
  auto* id = doc.trailer.find("ID");
  if (!id) return std::unexpected(Kind::MissingFileID);
  auto* items = id->as_array();
  if (!items || items->empty()) return std::unexpected(Kind::InvalidType);
  auto* first = (*items)[0].as_string();
  if (!first) return std::unexpected(Kind::InvalidType);
  return support::as_bytes(first->bytes);
}

std::array<std::uint8_t, 4> le32(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

// The 32 bytes that an owner password unlocks from O (revisions 2 to 4),
// or nothing when the key would be longer than 16 bytes.
std::optional<SecretBytes> owner_unlocked_user_password(const CorvaneSecurityParams& p, ByteView password) {
  const SecretBytes pad = padded(password);
  SecretBytes digest = block16();
  crypt::md5({pad.view()}, out16(digest));
  if (p.revision >= 3)
    for (int i = 0; i < 50; ++i) crypt::md5({digest.view()}, out16(digest));
  const std::size_t n = key_bytes(p);
  if (n > 16) return std::nullopt;
  const ByteView key = digest.view().first(n);
  SecretBytes data{ByteView(p.owner_value)};
  if (p.revision == 2) {
    rc4_secret(key, data);
  } else {
    SecretBytes round_key = block16();
    for (int i = 19; i >= 0; --i) {
      for (std::size_t k = 0; k < n; ++k) round_key.data()[k] = static_cast<std::uint8_t>(key[k] ^ i);
      rc4_secret(round_key.view().first(n), data);
    }
  }
  return data;
}

bool same_prefix(ByteView hash, ByteView value) {
  return value.size() >= 32 && std::equal(hash.begin(), hash.begin() + 32, value.begin());
}

SecretBytes aes256_key_from(ByteView intermediate, ByteView encrypted) {
  SecretBytes key;
  keep_secret(crypt::aes_cbc_decrypt(intermediate, kZeroIv, encrypted.first(32), false), key);
  return key;
}

// The first `limit` bytes of the password as the caller gave them.
SecretBytes unprepared(std::string_view password, std::size_t limit) {
  return SecretBytes(password.substr(0, std::min(password.size(), limit)));
}

// The passwords tried at revisions 2 to 4: the PDFDocEncoding form, then,
// when they differ, the bytes as given (a password whose characters
// PDFDocEncoding cannot hold may have been set as UTF-8).
std::vector<SecretBytes> legacy_candidates(std::string_view password) {
  std::vector<SecretBytes> out;
  out.reserve(2);
  out.push_back(corvane_pdfdoc_password(password));
  // Only the first 32 bytes of either count.
  const ByteView encoded = out.front().view().first(std::min<std::size_t>(out.front().size(), 32));
  SecretBytes raw = unprepared(password, 32);
  if (!std::ranges::equal(raw.view(), encoded)) out.push_back(std::move(raw));
  return out;
}

// The passwords tried at revisions 5 and 6: the SASLprep form when SASLprep
// accepts the text, then, when they differ, the bytes as given (cut to 127),
// since not every writer prepares its passwords. `refusal` keeps SASLprep's
// error for when no candidate opens the file.
struct ModernCandidates {
  std::vector<SecretBytes> passwords;
  std::optional<CorvaneDecryptionError> refusal;
};
ModernCandidates modern_candidates(std::string_view password) {
  ModernCandidates out;
  out.passwords.reserve(2);
  auto prepared = corvane_saslprep_password(password);
  if (prepared) {
    out.passwords.push_back(std::move(*prepared));
  } else {
    out.refusal = prepared.error();
  }
  SecretBytes raw = unprepared(password, 127);
  if (out.passwords.empty() || !(raw == out.passwords.front())) out.passwords.push_back(std::move(raw));
  return out;
}

// The revision 5 and 6 owner and user checks: the hash of the password with
// the validation salt against the first 32 bytes of O or U.
bool modern_owner_matches(const CorvaneSecurityParams& p, ByteView password) {
  const ByteView o = p.owner_value, u = p.user_value;
  return same_prefix(corvane_r6_hash(p.revision, password, o.subspan(32, 8), u.first(48)).view(), o);
}
bool modern_user_matches(const CorvaneSecurityParams& p, ByteView password) {
  const ByteView u = p.user_value;
  return same_prefix(corvane_r6_hash(p.revision, password, u.subspan(32, 8), std::nullopt).view(), u);
}

}  // namespace

Bytes corvane_rc4(ByteView key, ByteView data) { return crypt::rc4(key, data); }

SecretBytes corvane_pdfdoc_password(std::string_view text) {
  std::string valid = support::utf8_lossy(text);
  struct WipeText {
    std::string& text;
    ~WipeText() { support::secure_wipe(text.data(), text.capacity()); }
  } wipe{valid};
  SecretBytes out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto b0 = static_cast<std::uint8_t>(valid[i]);
    const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n && i + k < valid.size(); ++k) c = (c << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
    i += n;
    // Control characters, DEL and the soft hyphen have no byte; nor has
    // anything beyond U+FFFF (two UTF-16 units that no entry holds).
    if (c <= 0x17 || c == 0x7F || c == 0xAD || c > 0xFFFF) continue;
    if (auto b = crypt::pdfdoc_byte(c)) {
      const std::uint8_t byte = *b;
      out.append(ByteView(&byte, 1));
    }
  }
  return out;
}

std::expected<SecretBytes, CorvaneDecryptionError> corvane_saslprep_password(std::string_view text) {
  auto prepared = crypt::saslprep(text, crypt::InvalidUtf8::Substitute);
  if (!prepared) {
    CorvaneStringPrepError e;
    e.kind = prepared.error().kind == crypt::SaslprepRefusal::Kind::ProhibitedBidirectionalText
                 ? CorvaneStringPrepError::Kind::ProhibitedBidirectionalText
                 : CorvaneStringPrepError::Kind::ProhibitedCharacter;
    e.character = prepared.error().character;
    return std::unexpected(CorvaneDecryptionError::string_prep(e));
  }
  if (prepared->size() > 127) prepared->resize(127);
  return std::move(*prepared);
}

SecretBytes corvane_r6_hash(std::int64_t revision, ByteView password, ByteView salt,
                            std::optional<ByteView> user_value) {
  return crypt::hash_r6(revision == 5 ? 5 : 6, password, salt, user_value.value_or(ByteView{}));
}

std::expected<CorvaneSecurityParams, CorvaneError> corvane_read_encryption_dict(const CorvaneDocument& doc) {
  auto dict_result = corvane_encrypt_dict(doc);
  if (!dict_result) return decryption(Kind::MissingEncryptDictionary);
  const CorvaneDictionary& d = **dict_result;
  CorvaneSecurityParams p;

  if (auto* em = d.find("EncryptMetadata")) {
    auto* b = em->as_bool();
    if (!b) return decryption(Kind::InvalidType);
    p.encrypt_metadata = *b;
  }
  std::optional<std::int64_t> length;
  if (auto* l = d.find("Length")) {
    auto* i = l->as_integer();
    if (!i) return std::unexpected(CorvaneError::object_type("Integer", l->type_name()));
    if (*i < 0) return std::unexpected(CorvaneError::try_from_int());
    length = *i;
  }
  auto* v = d.find("V");
  if (!v) return decryption(Kind::MissingVersion);
  auto* vi = v->as_integer();
  if (!vi) return decryption(Kind::InvalidType);
  if (*vi > 5 || *vi < 0) return decryption(Kind::UnsupportedVersion);
  if (*vi == 0 || *vi == 3) return decryption(Kind::InvalidVersion);
  p.version = *vi;
  switch (p.version) {
    case 1:
      if (length && *length != 40) return decryption(Kind::InvalidKeyLength);
      if (length) p.key_length = 40;
      break;
    case 2:
      if (length && (*length % 8 != 0 || *length < 40 || *length > 128)) return decryption(Kind::InvalidKeyLength);
      if (length) p.key_length = static_cast<std::uint64_t>(*length);
      break;
    case 4:
      if (length && *length != 128) return decryption(Kind::InvalidKeyLength);
      p.key_length = 128;
      break;
    default:
      if (length && *length != 256) return decryption(Kind::InvalidKeyLength);
      p.key_length = 256;
  }
  auto* r = d.find("R");
  if (!r) return decryption(Kind::MissingRevision);
  auto* ri = r->as_integer();
  if (!ri) return decryption(Kind::InvalidType);
  p.revision = *ri;
  const bool modern = p.revision >= 5;

  const auto hash_value = [&](std::string_view key, Kind missing, Bytes& out) -> std::expected<void, CorvaneError> {
    auto* value = d.find(key);
    if (!value) return decryption(missing);
    auto* s = value->as_string();
    if (!s) return decryption(Kind::InvalidType);
    if (modern ? s->bytes.size() < 48 : s->bytes.size() != 32) return decryption(Kind::InvalidHashLength);
    out.assign(s->bytes.begin(), s->bytes.begin() + (modern ? 48 : 32));
    return {};
  };
  const auto cipher_value = [&](std::string_view key, std::size_t size, Bytes& out) -> std::expected<void, CorvaneError> {
    auto* value = d.find(key);
    auto* s = value ? value->as_string() : nullptr;
    if (modern) {
      if (!s || s->bytes.size() != size) return decryption(Kind::InvalidCipherTextLength);
    }
    if (s) out.assign(s->bytes.begin(), s->bytes.end());
    return {};
  };

  if (auto e = hash_value("O", Kind::MissingOwnerPassword, p.owner_value); !e) return std::unexpected(e.error());
  if (auto e = cipher_value("OE", 32, p.owner_encrypted_key); !e) return std::unexpected(e.error());
  if (auto e = hash_value("U", Kind::MissingUserPassword, p.user_value); !e) return std::unexpected(e.error());
  if (auto e = cipher_value("UE", 32, p.user_encrypted_key); !e) return std::unexpected(e.error());
  auto* perm = d.find("P");
  if (!perm) return decryption(Kind::MissingPermissions);
  auto* pi = perm->as_integer();
  if (!pi) return decryption(Kind::InvalidType);
  p.permissions = *pi;
  if (auto e = cipher_value("Perms", 16, p.permissions_block); !e) return std::unexpected(e.error());
  return p;
}

std::expected<SecretBytes, CorvaneDecryptionError> corvane_file_key_r2_r4(const CorvaneSecurityParams& p,
                                                                          const CorvaneDocument& doc,
                                                                          ByteView password) {
  auto id = first_file_id(doc);
  if (!id) return std::unexpected(id.error());
  static constexpr std::array<std::uint8_t, 4> kNoMetadata = {0xFF, 0xFF, 0xFF, 0xFF};
  const SecretBytes pad = padded(password);
  const auto perms = le32(p.permissions);
  const ByteView tail = (p.revision >= 4 && !p.encrypt_metadata) ? ByteView(kNoMetadata) : ByteView();
  auto digest = crypt::md5({pad.view(), p.owner_value, perms, *id, tail});
  const std::size_t n = key_bytes(p);
  if (n > 16) return std::unexpected(Kind::InvalidKeyLength);
  if (p.revision >= 3)
    for (int i = 0; i < 50; ++i) digest = crypt::md5({ByteView(digest).first(n)});
  SecretBytes key(ByteView(digest).first(n));
  support::secure_wipe(digest.data(), digest.size());
  return key;
}

std::expected<void, CorvaneDecryptionError> corvane_check_user_password(const CorvaneSecurityParams& p,
                                                                        const CorvaneDocument& doc, ByteView password) {
  if (p.revision < 2 || p.revision > 4) return std::unexpected(Kind::InvalidRevision);
  auto key = corvane_file_key_r2_r4(p, doc, password);
  if (!key) return std::unexpected(key.error());
  SecretBytes value;
  std::size_t compared = 32;
  if (p.revision == 2) {
    value = SecretBytes(ByteView(kPadding));
    rc4_secret(key->view(), value);
  } else {
    compared = 16;
    auto id = first_file_id(doc);
    if (!id) return std::unexpected(id.error());
    value = block16();
    crypt::md5({ByteView(kPadding), *id}, out16(value));
    rc4_secret(key->view(), value);
    SecretBytes round_key = block16();
    for (int i = 1; i <= 19; ++i) {
      for (std::size_t k = 0; k < key->size(); ++k) round_key.data()[k] = static_cast<std::uint8_t>(key->data()[k] ^ i);
      rc4_secret(round_key.view().first(key->size()), value);
    }
  }
  if (p.user_value.size() < compared) return std::unexpected(Kind::InvalidHashLength);
  if (!std::equal(value.data(), value.data() + compared, p.user_value.begin()))
    return std::unexpected(Kind::IncorrectPassword);
  return {};
}

std::expected<void, CorvaneDecryptionError> corvane_validate_perms(const CorvaneSecurityParams& p, ByteView file_key) {
  if (p.permissions_block.size() < 16 || file_key.size() < 32) return std::unexpected(Kind::IncorrectPassword);
  const Bytes block = crypt::aes_cbc_decrypt(file_key.first(32), kZeroIv, ByteView(p.permissions_block).first(16), false);
  const auto perms = le32(p.permissions);
  const bool ok = block.size() == 16 && block[9] == 'a' && block[10] == 'd' && block[11] == 'b' &&
                  block[0] == perms[0] && block[1] == perms[1] && block[2] == perms[2] &&
                  block[8] == (p.encrypt_metadata ? 'T' : 'F');
  if (!ok) return std::unexpected(Kind::IncorrectPassword);
  return {};
}

std::expected<SecretBytes, CorvaneDecryptionError> corvane_derive_file_key(const CorvaneSecurityParams& p,
                                                                           const CorvaneDocument& doc,
                                                                           std::string_view password) {
  if (p.revision >= 2 && p.revision <= 4) {
    // The same file key comes from the user password and from the one the
    // owner password unlocks.
    for (const SecretBytes& candidate : legacy_candidates(password)) {
      auto user = corvane_check_user_password(p, doc, candidate.view());
      if (user) return corvane_file_key_r2_r4(p, doc, candidate.view());
      if (user.error().kind != Kind::IncorrectPassword) return std::unexpected(user.error());
      auto unlocked = owner_unlocked_user_password(p, candidate.view());
      if (!unlocked) return std::unexpected(Kind::InvalidKeyLength);
      if (corvane_check_user_password(p, doc, unlocked->view())) return corvane_file_key_r2_r4(p, doc, unlocked->view());
    }
    return std::unexpected(Kind::IncorrectPassword);
  }
  if (p.revision == 5 || p.revision == 6) {
    const ModernCandidates candidates = modern_candidates(password);
    const ByteView o = p.owner_value, u = p.user_value;
    // Owner rights first, for every candidate.
    for (const SecretBytes& candidate : candidates.passwords) {
      if (!modern_owner_matches(p, candidate.view())) continue;
      const SecretBytes intermediate = corvane_r6_hash(p.revision, candidate.view(), o.subspan(40, 8), u.first(48));
      return aes256_key_from(intermediate.view(), p.owner_encrypted_key);
    }
    for (const SecretBytes& candidate : candidates.passwords) {
      if (!modern_user_matches(p, candidate.view())) continue;
      const SecretBytes intermediate = corvane_r6_hash(p.revision, candidate.view(), u.subspan(40, 8), std::nullopt);
      SecretBytes key = aes256_key_from(intermediate.view(), p.user_encrypted_key);
      if (auto perms = corvane_validate_perms(p, key.view()); !perms) return std::unexpected(perms.error());
      return key;
    }
    if (candidates.refusal) return std::unexpected(*candidates.refusal);
    return std::unexpected(Kind::IncorrectPassword);
  }
  return std::unexpected(Kind::UnsupportedRevision);
}

std::expected<void, CorvaneError> corvane_authenticate_password(const CorvaneDocument& doc, std::string_view password) {
  if (!corvane_encrypt_dict(doc)) return std::unexpected(CorvaneError(CorvaneError::Kind::NotEncrypted));
  auto params = corvane_read_encryption_dict(doc);
  if (!params) return std::unexpected(params.error());
  const CorvaneSecurityParams& p = *params;
  if (p.revision >= 2 && p.revision <= 4) {
    std::optional<CorvaneDecryptionError> first_error;
    for (const SecretBytes& candidate : legacy_candidates(password)) {
      bool owner = false;
      if (auto unlocked = owner_unlocked_user_password(p, candidate.view()))
        owner = corvane_check_user_password(p, doc, unlocked->view()).has_value();
      auto user = corvane_check_user_password(p, doc, candidate.view());
      if (owner || user) return {};
      if (!first_error) first_error = user.error();
    }
    return std::unexpected(CorvaneError::decryption(*first_error));
  }
  if (p.revision == 5 || p.revision == 6) {
    const ModernCandidates candidates = modern_candidates(password);
    for (const SecretBytes& candidate : candidates.passwords) {
      // Each check is a costly hash: the user one only when the owner one fails.
      if (modern_owner_matches(p, candidate.view()) || modern_user_matches(p, candidate.view())) return {};
    }
    if (candidates.refusal) return std::unexpected(CorvaneError::decryption(*candidates.refusal));
    return decryption(Kind::IncorrectPassword);
  }
  return decryption(Kind::UnsupportedRevision);
}

}  // namespace sarnitex::corvane
