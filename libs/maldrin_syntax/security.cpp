#include "maldrin_syntax/security.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "crypt/cipher.hpp"
#include "crypt/primitives.hpp"
#include "crypt/security.hpp"
#include "maldrin_syntax/color.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;
using support::Bytes;
using support::SecretBytes;

namespace {

// The password padding string of ISO 32000-1, Algorithm 2 step a.
constexpr std::array<std::uint8_t, 32> kPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// A digest buffer wiped when it goes out of scope.
struct Md5Out {
  std::array<std::uint8_t, 16> bytes{};
  ~Md5Out() { support::secure_wipe(bytes.data(), bytes.size()); }
  ByteView first(std::size_t n) const { return ByteView(bytes).first(std::min<std::size_t>(n, 16)); }
};

void md5(std::initializer_list<ByteView> parts, Md5Out& out) { crypt::md5(parts, out.bytes); }

// Bytes that held a secret, moved into a wiped buffer.
SecretBytes keep_secret(Bytes&& bytes) {
  SecretBytes out{ByteView(bytes)};
  support::secure_wipe(bytes.data(), bytes.size());
  return out;
}

ByteView first_bytes(ByteView b, std::size_t n) { return b.first(std::min(b.size(), n)); }

bool equal_bytes(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// The per-object key of Algorithm 1, with "sAlT" for AES.
void object_key(ByteView file_key, std::uint32_t number, std::uint32_t generation, bool aes, Md5Out& out,
                std::size_t& length) {
  const std::uint8_t num[3] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                               static_cast<std::uint8_t>(number >> 16)};
  const std::uint8_t gen[2] = {static_cast<std::uint8_t>(generation), static_cast<std::uint8_t>(generation >> 8)};
  static constexpr std::uint8_t kSalt[4] = {'s', 'A', 'l', 'T'};
  md5({file_key, ByteView(num), ByteView(gen), aes ? ByteView(kSalt) : ByteView()}, out);
  length = std::min<std::size_t>(file_key.size() + 5, 16);
}

std::optional<Bytes> aes_decrypt(ByteView key, ByteView data) {
  if (data.size() < 16) return std::nullopt;
  std::array<std::uint8_t, 16> iv;
  std::copy_n(data.begin(), 16, iv.begin());
  const ByteView rest = data.subspan(16);
  return crypt::aes_cbc_decrypt(key, iv, rest.first(rest.size() / 16 * 16), true);
}

SyntaxCryptMethod method_of(std::string_view cfm, bool& known) {
  known = true;
  if (cfm == "None" || cfm == "Identity") return SyntaxCryptMethod::None;
  if (cfm == "V2") return SyntaxCryptMethod::Rc4;
  if (cfm == "AESV2") return SyntaxCryptMethod::Aes128;
  if (cfm == "AESV3") return SyntaxCryptMethod::Aes256;
  known = false;
  return SyntaxCryptMethod::None;
}

// Algorithm 7: the user password recovered from O with an owner password.
SecretBytes user_password_from_owner(ByteView owner, std::int64_t revision, std::size_t key_bytes, ByteView o) {
  SecretBytes padded;
  padded.resize(32);
  const std::size_t n = std::min<std::size_t>(owner.size(), 32);
  std::copy_n(owner.begin(), n, padded.data());
  std::copy_n(kPadding.begin(), 32 - n, padded.data() + n);
  Md5Out d;
  md5({padded.view()}, d);
  if (revision >= 3) {
    for (int i = 0; i < 50; ++i) {
      Md5Out next;
      md5({ByteView(d.bytes)}, next);
      d.bytes = next.bytes;
    }
  }
  const SecretBytes key(d.first(key_bytes));
  if (revision == 2) return keep_secret(crypt::rc4(key.view(), o));
  SecretBytes value{o};
  SecretBytes round_key = key;
  for (int i = 19; i >= 0; --i) {
    for (std::size_t j = 0; j < key.size(); ++j) round_key.data()[j] = key.data()[j] ^ static_cast<std::uint8_t>(i);
    value = keep_secret(crypt::rc4(round_key.view(), value.view()));
  }
  return value;
}

struct Candidate {
  SecretBytes bytes;
  bool owner = false;
};

}  // namespace

// ---------------------------------------------------------------- key algorithms

SecretBytes maldrin_file_key_r2_r4(ByteView password, std::int64_t revision, std::size_t key_bytes, ByteView o,
                                   std::uint32_t p, ByteView first_id, bool encrypt_metadata) {
  SecretBytes padded;
  padded.resize(32);
  const std::size_t n = std::min<std::size_t>(password.size(), 32);
  std::copy_n(password.begin(), n, padded.data());
  std::copy_n(kPadding.begin(), 32 - n, padded.data() + n);
  const std::uint8_t p_bytes[4] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
  static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Md5Out d;
  md5({padded.view(), o, ByteView(p_bytes), first_id,
       revision >= 4 && !encrypt_metadata ? ByteView(kNoMetadata) : ByteView()},
      d);
  if (revision >= 3) {
    for (int i = 0; i < 50; ++i) {
      Md5Out next;
      md5({d.first(key_bytes)}, next);
      d.bytes = next.bytes;
    }
  }
  return SecretBytes(d.first(key_bytes));
}

SyntaxKeyResult maldrin_check_key_r2_r4(std::int64_t revision, ByteView first_id, ByteView u, SecretBytes key) {
  if (revision != 2 && revision != 3 && revision != 4) return std::unexpected(std::uint8_t{2});
  const Bytes expected = crypt::compute_u_value(revision, first_id, key.view());
  if (revision == 2) {
    if (u.size() != 32 || !equal_bytes(u, expected)) return std::unexpected(std::uint8_t{1});
  } else {
    if (u.size() < 16 || !std::equal(expected.begin(), expected.begin() + 16, u.begin()))
      return std::unexpected(std::uint8_t{1});
  }
  return key;
}

SecretBytes maldrin_hash_r5_r6(ByteView password, ByteView salt, std::optional<ByteView> user_data,
                               std::int64_t revision) {
  return crypt::hash_r6(revision == 5 ? 5 : 6, password, salt, user_data.value_or(ByteView()));
}

SyntaxKeyResult maldrin_file_key_r5_r6(const SyntaxDict& encrypt, std::int64_t revision, ByteView password,
                                       ByteView o, ByteView u) {
  if (o.size() < 48 || u.size() < 48) return std::unexpected(std::uint8_t{2});
  password = first_bytes(password, 127);
  static constexpr std::array<std::uint8_t, 16> kZeroIv{};
  auto unwrap = [&](const SecretBytes& intermediate, const char* key) -> SyntaxKeyResult {
    auto wrapped = encrypt.get<SyntaxString>(key);
    if (!wrapped || wrapped->size() != 32) return std::unexpected(std::uint8_t{2});
    return keep_secret(crypt::aes_cbc_decrypt(intermediate.view(), kZeroIv, wrapped->bytes(), false));
  };
  const ByteView user_data = u.first(48);
  const SecretBytes owner_hash = maldrin_hash_r5_r6(password, o.subspan(32, 8), user_data, revision);
  if (equal_bytes(owner_hash.view(), o.first(32)))
    return unwrap(maldrin_hash_r5_r6(password, o.subspan(40, 8), user_data, revision), "OE");
  const SecretBytes user_hash = maldrin_hash_r5_r6(password, u.subspan(32, 8), std::nullopt, revision);
  if (!equal_bytes(user_hash.view(), u.first(32))) return std::unexpected(std::uint8_t{1});
  return unwrap(maldrin_hash_r5_r6(password, u.subspan(40, 8), std::nullopt, revision), "UE");
}

// ---------------------------------------------------------------- crypt filters

SyntaxCryptFilters maldrin_crypt_filters(const SyntaxDict& encrypt, std::uint32_t default_key_bits) {
  SyntaxCryptFilters out;
  if (auto cf = encrypt.get<SyntaxDict>("CF")) {
    for (const SyntaxDictEntry& e : cf->entries()) {
      auto filter = cf->get_at<SyntaxDict>(e.offset);
      if (!filter) continue;
      auto cfm = filter->get<SyntaxName>("CFM");
      if (!cfm) continue;
      bool known = false;
      const SyntaxCryptMethod method = method_of(cfm->str(), known);
      if (!known) continue;
      SyntaxCryptFilter f;
      f.method = method;
      f.length = filter->get<std::uint16_t>("Length").value_or(static_cast<std::uint16_t>(default_key_bits / 8));
      if (method == SyntaxCryptMethod::Aes128) f.length = 16;
      if (method == SyntaxCryptMethod::Aes256) f.length = 32;
      out.map[std::string(maldrin_name_as_str(ByteView(e.key.data(), e.key.size())))] = f;
    }
  }
  out.map.erase("Identity");
  auto method_named = [&](const char* key) {
    auto name = encrypt.get<SyntaxName>(key);
    if (!name) return SyntaxCryptMethod::None;
    auto it = out.map.find(maldrin_name_as_str(name->bytes()));
    return it == out.map.end() ? SyntaxCryptMethod::None : it->second.method;
  };
  out.stream = method_named("StmF");
  out.string = method_named("StrF");
  return out;
}

// ---------------------------------------------------------------- opening

std::expected<SyntaxDecryptor, PdfLoadError> maldrin_open_security_handler(const SyntaxDict& encrypt,
                                                                          ByteView first_id, ByteView password) {
  auto filter = encrypt.get<SyntaxName>("Filter");
  if (!filter) return std::unexpected(PdfLoadError::InvalidEncryption);
  if (filter->str() != "Standard") return std::unexpected(PdfLoadError::UnsupportedAlgorithm);
  auto v = encrypt.get<std::int32_t>("V");
  if (!v) return std::unexpected(PdfLoadError::InvalidEncryption);
  const bool encrypt_metadata = encrypt.get<bool>("EncryptMetadata").value_or(true);
  auto r = encrypt.get<std::int32_t>("R");
  if (!r) return std::unexpected(PdfLoadError::InvalidEncryption);

  std::int64_t key_bits = 0;
  std::optional<SyntaxCryptFilters> filters;
  switch (*v) {
    case 1: key_bits = 40; break;
    case 2: key_bits = encrypt.get<std::int64_t>("Length").value_or(40); break;
    case 4:
      key_bits = encrypt.get<std::int64_t>("Length").value_or(128);
      filters = maldrin_crypt_filters(encrypt, static_cast<std::uint32_t>(std::clamp<std::int64_t>(key_bits, 0, 1 << 20)));
      break;
    case 5:
      key_bits = 256;
      filters = maldrin_crypt_filters(encrypt, 256);
      break;
    default: return std::unexpected(PdfLoadError::UnsupportedAlgorithm);
  }
  if (key_bits < 8 || (*r < 5 && key_bits >= 136)) return std::unexpected(PdfLoadError::InvalidEncryption);
  const auto key_bytes = static_cast<std::size_t>(std::min<std::int64_t>(key_bits / 8, 1 << 20));

  auto o = encrypt.get<SyntaxString>("O");
  auto u = encrypt.get<SyntaxString>("U");
  auto p = encrypt.get<std::int64_t>("P");
  if (!o || !u || !p) return std::unexpected(PdfLoadError::InvalidEncryption);

  // The password candidates, in the order they are tried.
  std::vector<Candidate> candidates;
  const std::string_view text = support::as_chars(password);
  const bool utf8 = support::is_valid_utf8(text);
  if (*r >= 5) {
    if (utf8) {
      candidates.push_back({crypt::saslprep_password(text)});
      SecretBytes plain(first_bytes(password, 127));
      if (!(plain == candidates.back().bytes)) candidates.push_back({std::move(plain)});
    } else {
      candidates.push_back({SecretBytes(first_bytes(password, 127))});
    }
  } else {
    candidates.push_back({SecretBytes(password)});
    if (utf8 && std::any_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; })) {
      if (auto doc = maldrin_pdfdoc_encode(text)) candidates.push_back({std::move(*doc)});
    }
    // A document that opens with its owner password renders with it too.
    const std::size_t user_candidates = candidates.size();
    for (std::size_t i = 0; i < user_candidates; ++i) candidates.push_back({candidates[i].bytes, true});
  }

  std::optional<SecretBytes> file_key;
  std::uint8_t code = 1;
  for (const Candidate& c : candidates) {
    SyntaxKeyResult result = std::unexpected(std::uint8_t{1});
    if (*r >= 5) {
      result = maldrin_file_key_r5_r6(encrypt, *r, c.bytes.view(), o->bytes(), u->bytes());
    } else {
      const SecretBytes user = c.owner ? user_password_from_owner(c.bytes.view(), *r, key_bytes, o->bytes()) : c.bytes;
      result = maldrin_check_key_r2_r4(
          *r, first_id, u->bytes(),
          maldrin_file_key_r2_r4(user.view(), *r, key_bytes, o->bytes(), static_cast<std::uint32_t>(*p), first_id,
                                 encrypt_metadata));
    }
    if (result) {
      file_key = std::move(*result);
      break;
    }
    code = result.error();
  }

  if (!file_key) {
    if (code != 1) return std::unexpected(PdfLoadError::InvalidEncryption);
    // Only embedded files encrypted: an empty password opens the rest.
    const auto v_again = encrypt.get<std::int32_t>("V");
    if (!password.empty() || !v_again || *v_again < 4) return std::unexpected(PdfLoadError::PasswordProtected);
    std::vector<std::string> embedded_only;
    if (auto cf = encrypt.get<SyntaxDict>("CF")) {
      for (const SyntaxDictEntry& e : cf->entries()) {
        auto f = cf->get_at<SyntaxDict>(e.offset);
        if (!f) continue;
        auto cfm = f->get<SyntaxName>("CFM");
        if (!cfm || (cfm->str() != "V2" && cfm->str() != "AESV2" && cfm->str() != "AESV3")) continue;
        auto event = f->get<SyntaxName>("AuthEvent");
        if (!event || event->str() != "EFOpen") return std::unexpected(PdfLoadError::PasswordProtected);
        embedded_only.emplace_back(maldrin_name_as_str(ByteView(e.key.data(), e.key.size())));
      }
    }
    auto named = [&](const char* key) {
      auto n = encrypt.get<SyntaxName>(key);
      return n && std::find(embedded_only.begin(), embedded_only.end(), maldrin_name_as_str(n->bytes())) !=
                      embedded_only.end();
    };
    if (embedded_only.empty() || named("StmF") || named("StrF"))
      return std::unexpected(PdfLoadError::PasswordProtected);
    return SyntaxDecryptor{};
  }

  if (*v == 4 && file_key->size() < 16) file_key->resize(16);
  SyntaxDecryptor d;
  d.file_key = std::move(*file_key);
  if (*v == 1 || *v == 2) {
    d.kind = SyntaxDecryptor::Kind::Rc4;
  } else {
    d.kind = SyntaxDecryptor::Kind::CryptFilters;
    d.filters = std::move(*filters);
  }
  return d;
}

// ---------------------------------------------------------------- decryption

std::optional<Bytes> maldrin_rc4_object(ByteView file_key, ByteView data, std::uint32_t number,
                                        std::uint32_t generation) {
  Md5Out key;
  std::size_t length = 0;
  object_key(file_key, number, generation, false, key, length);
  return crypt::rc4(key.first(length), data);
}

std::optional<Bytes> maldrin_aes128_object(ByteView file_key, ByteView data, std::uint32_t number,
                                           std::uint32_t generation) {
  Md5Out key;
  std::size_t length = 0;
  object_key(file_key, number, generation, true, key, length);
  if (length != 16) return std::nullopt;
  return aes_decrypt(key.first(16), data);
}

std::optional<Bytes> maldrin_aes256_data(ByteView file_key, ByteView data) {
  if (file_key.size() != 32) return std::nullopt;
  return aes_decrypt(file_key, data);
}

std::optional<Bytes> maldrin_decrypt(const SyntaxDecryptor* d, std::uint32_t number, std::uint32_t generation,
                                     ByteView data, SyntaxDataKind kind, std::string_view crypt_filter) {
  auto unchanged = [&] { return std::optional<Bytes>(Bytes(data.begin(), data.end())); };
  if (!d || d->kind == SyntaxDecryptor::Kind::None) return unchanged();
  const ByteView key = d->file_key.view();
  if (d->kind == SyntaxDecryptor::Kind::Rc4) return maldrin_rc4_object(key, data, number, generation);
  SyntaxCryptMethod method = SyntaxCryptMethod::None;
  switch (kind) {
    case SyntaxDataKind::String: method = d->filters.string; break;
    case SyntaxDataKind::Stream: method = d->filters.stream; break;
    case SyntaxDataKind::CryptFilter: {
      auto it = d->filters.map.find(crypt_filter);
      if (it == d->filters.map.end()) return unchanged();
      method = it->second.method;
      break;
    }
  }
  switch (method) {
    case SyntaxCryptMethod::None: return unchanged();
    case SyntaxCryptMethod::Rc4: return maldrin_rc4_object(key, data, number, generation);
    case SyntaxCryptMethod::Aes128: return maldrin_aes128_object(key, data, number, generation);
    case SyntaxCryptMethod::Aes256: return maldrin_aes256_data(key, data);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- services

std::optional<SyntaxXrefMap> MaldrinDocumentServices::repair_xref(const SyntaxDocumentData& document) {
  return maldrin_repair_xref(document.bytes(), SyntaxContext(), true, password_.view(), document.shared_file_state())
      .entries;
}

bool MaldrinDocumentServices::decrypts() const {
  return decryptor_ && decryptor_->kind != SyntaxDecryptor::Kind::None;
}

std::optional<Bytes> MaldrinDocumentServices::decrypt_data(SyntaxObjRef object, ByteView data, SyntaxDataKind kind,
                                                           std::string_view crypt_filter) {
  return maldrin_decrypt(decryptor_.get(), object.number, object.generation, data, kind, crypt_filter);
}

}  // namespace sarnitex::maldrin_syntax
