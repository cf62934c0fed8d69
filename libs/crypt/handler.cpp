// The security handler record: authentication, the attachments-only
// handler, new encryptions, permissions and the seed of new encryptions.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "crypt/detail.hpp"
#include "crypt/security.hpp"
#include "support/utf8.hpp"

namespace sarnitex::crypt {

using detail::WipedArray;

namespace {

constexpr std::array<std::uint8_t, 16> kZeroIv{};

// True when every character of the text has a PDFDocEncoding byte.
bool pdfdoc_holds_all(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!pdfdoc_byte(detail::next_code_point(text, i))) return false;
  return true;
}

// The passwords tried for revisions 2 to 4: the PDFDocEncoding form, then,
// when some character has no PDFDocEncoding byte, the UTF-8 bytes cut to 32.
std::vector<SecretBytes> legacy_candidates(std::string_view password) {
  std::vector<SecretBytes> out;
  out.reserve(2);
  out.push_back(pdfdoc_password(password));
  if (!pdfdoc_holds_all(password)) out.emplace_back(password.substr(0, std::min<std::size_t>(password.size(), 32)));
  return out;
}

// The owner check of Algorithm 7: /O decrypted with the owner key gives the
// user password, which must then pass the user check.
struct OwnerMatch {
  SecretBytes file_key;
  SecretBytes user_password;
};
std::optional<OwnerMatch> check_owner_password(const SecurityParams& params, ByteView first_file_id,
                                               ByteView candidate) {
  const SecretBytes key = owner_key(params.r, params.length, candidate);
  SecretBytes user(ByteView(params.o).first(std::min<std::size_t>(params.o.size(), 32)));
  if (params.r == 2) {
    detail::rc4_in_place(key.view(), user.mutable_view());
  } else {
    SecretBytes k = key;
    for (int i = 19; i >= 0; --i) {
      for (std::size_t j = 0; j < key.size(); ++j) k.data()[j] = key.data()[j] ^ static_cast<std::uint8_t>(i);
      detail::rc4_in_place(k.view(), user.mutable_view());
    }
  }
  auto file_key = check_user_password_tolerant(params, first_file_id, user.view());
  if (!file_key) return std::nullopt;
  if (user.size() == 32) {
    // Strip the padding: the smallest k whose tail is the start of the padding string.
    std::size_t k = 0;
    while (k < 32 && !std::equal(user.data() + k, user.data() + 32, detail::kPadding.begin())) ++k;
    user.resize(k);
  }
  return OwnerMatch{std::move(*file_key), std::move(user)};
}

// The matched candidate, kept when a password was given.
std::optional<SecretBytes> kept(bool given, const SecretBytes& candidate) {
  if (!given) return std::nullopt;
  return candidate;
}

std::expected<SecurityHandlerPtr, Error> authenticate_legacy(SecurityParams params, ByteView first_file_id,
                                                             std::string_view password, bool given) {
  const std::vector<SecretBytes> candidates = legacy_candidates(password);
  // Every candidate is tried as the owner password before any as the user
  // password, so an owner is never taken for a user (an empty user
  // password matches any attempt that falls back to it).
  for (const SecretBytes& candidate : candidates) {
    if (auto owner = check_owner_password(params, first_file_id, candidate.view()))
      return std::make_shared<const SecurityHandler>(std::move(params), std::move(owner->file_key),
                                                     std::move(owner->user_password), false, kept(given, candidate));
  }
  for (const SecretBytes& candidate : candidates) {
    if (auto key = check_user_password_tolerant(params, first_file_id, candidate.view()))
      return std::make_shared<const SecurityHandler>(std::move(params), std::move(*key), std::nullopt, true,
                                                     kept(given, candidate));
  }
  return std::unexpected(Error::incorrect_password());
}

// The passwords tried for revisions 5 and 6: the SASLprep form, then, when
// it differs, the UTF-8 bytes as given (cut to 127), which is what writers
// that skip SASLprep hash.
std::vector<SecretBytes> aes256_candidates(std::string_view password) {
  std::vector<SecretBytes> out;
  out.reserve(2);
  out.push_back(saslprep_password(password));
  const std::string_view raw = password.substr(0, std::min<std::size_t>(password.size(), 127));
  const ByteView prepared = out.front().view();
  if (!std::equal(prepared.begin(), prepared.end(), raw.begin(), raw.end(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
    out.emplace_back(raw);
  return out;
}

std::expected<SecurityHandlerPtr, Error> authenticate_aes256(SecurityParams params, std::string_view password,
                                                             bool given) {
  const std::vector<SecretBytes> candidates = aes256_candidates(password);
  // As for the older revisions, every candidate is tried as the owner
  // password before any as the user password.
  for (const bool owner : {true, false}) {
    for (const SecretBytes& candidate : candidates) {
      auto key = check_password_r6(params, candidate.view(), owner);
      if (!key) return std::unexpected(std::move(key.error()));
      if (*key)
        return std::make_shared<const SecurityHandler>(std::move(params), std::move(**key), std::nullopt, !owner,
                                                       kept(given, candidate));
    }
  }
  return std::unexpected(Error::incorrect_password());
}

}  // namespace

SecurityHandler::SecurityHandler(SecurityParams params, SecretBytes file_key, std::optional<SecretBytes> user_password,
                                 bool user_only, std::optional<SecretBytes> accepted_password)
    : params_(std::move(params)),
      file_key_(std::move(file_key)),
      user_password_(std::move(user_password)),
      filters_(build_crypt_filter_map(params_)),
      user_only_(user_only),
      accepted_password_(std::move(accepted_password)) {}

std::expected<SecurityHandlerPtr, Error> SecurityHandler::authenticate(SecurityParams params, ByteView first_file_id,
                                                                       std::optional<std::string_view> password) {
  if (!params.filter.empty() && params.filter != "Standard")
    return std::unexpected(Error::unsupported("/Filter /" + support::utf8_lossy(params.filter)));
  const std::string_view text = password.value_or(std::string_view());
  switch (params.r) {
    case 2:
    case 3:
    case 4: return authenticate_legacy(std::move(params), first_file_id, text, password.has_value());
    case 5:
    case 6: return authenticate_aes256(std::move(params), text, password.has_value());
    default: return std::unexpected(Error::unsupported("revision " + std::to_string(params.r)));
  }
}

std::optional<SecurityHandlerPtr> SecurityHandler::new_attachments_only(SecurityParams params) {
  if (params.v <= 3) return std::nullopt;
  const CryptFilters filters = build_crypt_filter_map(params);
  if (filters.string_method != CryptMethod::None || filters.stream_method != CryptMethod::None) return std::nullopt;
  return std::make_shared<const SecurityHandler>(std::move(params), SecretBytes(), std::nullopt, true);
}

std::expected<SecurityHandlerPtr, Error> SecurityHandler::create(const NewSecurity& settings, ByteView first_file_id) {
  const std::string_view user_text = support::as_chars(settings.user_password.view());
  // An empty owner password takes the user password's value: at revision 6
  // an empty owner password would let anyone open the file with full rights.
  const std::string_view owner_text = settings.owner_password.empty()
                                          ? user_text
                                          : support::as_chars(settings.owner_password.view());

  SecurityParams params;
  params.filter = "Standard";
  // Bits 1 and 2 cleared, 7, 8 and 13 to 32 set, the rest as requested.
  params.p = static_cast<std::int32_t>((static_cast<std::uint32_t>(settings.permissions) & 3900u) |
                                       static_cast<std::uint32_t>(-3904));
  params.encrypt_metadata = true;
  switch (settings.method) {
    case EncryptionMethod::Rc4_40:
      params.v = 1, params.r = 2, params.length = 40;
      break;
    case EncryptionMethod::Rc4_128:
      params.v = 2, params.r = 3, params.length = 128;
      break;
    case EncryptionMethod::Aes128:
      params.v = 4, params.r = 4, params.length = 128;
      params.crypt_filters = {{"StdCF", CryptMethod::AESV2}};
      params.stm_f = params.str_f = "StdCF";
      params.encrypt_metadata = settings.encrypt_metadata;
      break;
    case EncryptionMethod::Aes256:
      params.v = 5, params.r = 6, params.length = 256;
      params.crypt_filters = {{"StdCF", CryptMethod::AESV3}};
      params.stm_f = params.str_f = "StdCF";
      params.encrypt_metadata = settings.encrypt_metadata;
      break;
  }

  if (settings.method == EncryptionMethod::Aes256) {
    const SecretBytes user = saslprep_password(user_text);
    const SecretBytes owner = saslprep_password(owner_text);
    detail::Aes256Values v =
        detail::make_aes256_values(settings.seed.bytes(), user.view(), owner.view(), params.p, params.encrypt_metadata);
    params.u = std::move(v.u);
    params.ue = std::move(v.ue);
    params.o = std::move(v.o);
    params.oe = std::move(v.oe);
    params.perms = std::move(v.perms);
    return std::make_shared<const SecurityHandler>(std::move(params), std::move(v.file_key), std::nullopt, false);
  }

  // RC4 and AES-128 keep passwords in PDFDocEncoding: refuse one that would
  // lose characters there rather than lock the document with a password
  // nobody can type back.
  if (!pdfdoc_holds_all(user_text)) return std::unexpected(Error::password_not_encodable("user"));
  if (!pdfdoc_holds_all(owner_text)) return std::unexpected(Error::password_not_encodable("owner"));
  SecretBytes user = pdfdoc_password(user_text);
  const SecretBytes owner = pdfdoc_password(owner_text);

  // /O: the padded user password under the owner key (Algorithm 3).
  const SecretBytes key = owner_key(params.r, params.length, owner.view());
  SecretBytes o = detail::pad_password(user.view());
  detail::rc4_in_place(key.view(), o.mutable_view());
  if (params.r >= 3) {
    SecretBytes k = key;
    for (std::uint8_t i = 1; i <= 19; ++i) {
      for (std::size_t j = 0; j < key.size(); ++j) k.data()[j] = key.data()[j] ^ i;
      detail::rc4_in_place(k.view(), o.mutable_view());
    }
  }
  params.o.assign(o.view().begin(), o.view().end());
  SecretBytes file_key = compute_file_key(params, first_file_id, user.view());
  params.u = compute_u_value(params.r, first_file_id, file_key.view());
  return std::make_shared<const SecurityHandler>(std::move(params), std::move(file_key), std::move(user), false);
}

Permissions effective_permissions(const SecurityHandler& handler) {
  const SecurityParams& params = handler.params();
  Permissions result{params.r, params.p, !handler.user_only()};
  if ((params.r == 5 || params.r == 6) && !handler.file_key().empty() && params.perms.size() >= 16) {
    WipedArray<16> block;
    detail::aes_cbc_decrypt_to(handler.file_key().view(), kZeroIv, ByteView(params.perms).first(16), false,
                               block.span());
    if (block.bytes[9] == 'a' && block.bytes[10] == 'd' && block.bytes[11] == 'b') {
      const std::uint32_t granted = static_cast<std::uint32_t>(block.bytes[0]) |
                                    static_cast<std::uint32_t>(block.bytes[1]) << 8 |
                                    static_cast<std::uint32_t>(block.bytes[2]) << 16 |
                                    static_cast<std::uint32_t>(block.bytes[3]) << 24;
      result.flags = static_cast<std::int32_t>(static_cast<std::uint32_t>(params.p) & granted);
    }
  }
  return result;
}

SecretBytes prepare_password(EncryptionMethod method, std::string_view text) {
  if (method == EncryptionMethod::Aes256) return saslprep_password(text);
  const SecretBytes encoded = pdfdoc_password(text);
  return detail::pad_password(encoded.view());
}

Seed Seed::random() {
  Seed seed;
  std::size_t filled = 0;
  while (filled < kSeedSize) {
    const ssize_t got = getrandom(seed.bytes_.data() + filled, kSeedSize - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return seed;
}

Seed Seed::fixed_for_testing(std::span<const std::uint8_t, kSeedSize> bytes) {
  Seed seed;
  std::copy(bytes.begin(), bytes.end(), seed.bytes_.begin());
  return seed;
}

Seed::~Seed() { support::secure_wipe(bytes_.data(), bytes_.size()); }

}  // namespace sarnitex::crypt
