// ADAPTER (to move into libs/crypt): see crypto_adapter.hpp.
#include "corvane/crypto_adapter.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/ustring.h>
#include <unicode/usprep.h>
#include <unicode/utf16.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace sarnitex::corvane::adapter {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct ProfileClose {
  void operator()(UStringPrepProfile* p) const { usprep_close(p); }
};

// Runs the profile over UTF-16 text; the status tells why it failed.
UErrorCode prepare(UStringPrepProfile* profile, const std::u16string& in, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  out.resize(in.size() * 4 + 16);
  UParseError parse_error;
  int32_t n = usprep_prepare(profile, in.data(), static_cast<int32_t>(in.size()), out.data(),
                             static_cast<int32_t>(out.size()), USPREP_DEFAULT, &parse_error, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.resize(static_cast<std::size_t>(n));
    n = usprep_prepare(profile, in.data(), static_cast<int32_t>(in.size()), out.data(), n, USPREP_DEFAULT,
                       &parse_error, &status);
  }
  if (U_SUCCESS(status)) out.resize(static_cast<std::size_t>(n));
  return status;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::initializer_list<support::ByteView> parts) {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (!md) throw std::runtime_error("MD5 is not available");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 16> out{};
  unsigned int n = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) throw std::runtime_error("MD5 failed");
  for (const auto& part : parts)
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) throw std::runtime_error("MD5 failed");
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1) throw std::runtime_error("MD5 failed");
  return out;
}

std::expected<std::string, CorvaneStringPrepError> saslprep(std::string_view text) {
  // Printable ASCII passes unchanged.
  bool ascii = true;
  for (char c : text)
    if (c < 0x20 || c > 0x7E) ascii = false;
  if (ascii) return std::string(text);

  UErrorCode status = U_ZERO_ERROR;
  std::u16string in(text.size() + 1, u'\0');
  int32_t in_len = 0;
  u_strFromUTF8WithSub(in.data(), static_cast<int32_t>(in.size()), &in_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::unexpected(CorvaneStringPrepError{CorvaneStringPrepError::Kind::ProhibitedCharacter, 0xFFFD});
  in.resize(static_cast<std::size_t>(in_len));

  status = U_ZERO_ERROR;
  std::unique_ptr<UStringPrepProfile, ProfileClose> profile(usprep_openByType(USPREP_RFC4013_SASLPREP, &status));
  if (U_FAILURE(status) || !profile) throw std::runtime_error("SASLprep profile is not available");

  std::u16string out;
  status = prepare(profile.get(), in, out);
  if (status == U_STRINGPREP_CHECK_BIDI_ERROR)
    return std::unexpected(CorvaneStringPrepError{CorvaneStringPrepError::Kind::ProhibitedBidirectionalText, 0});
  if (U_FAILURE(status)) {
    // Name the first character that the profile refuses on its own.
    for (std::size_t i = 0; i < in.size();) {
      char32_t c;
      const std::size_t start = i;
      U16_NEXT(in.data(), i, in.size(), c);
      std::u16string one(in.data() + start, i - start), ignored;
      const UErrorCode s = prepare(profile.get(), one, ignored);
      if (s == U_STRINGPREP_PROHIBITED_ERROR || s == U_STRINGPREP_UNASSIGNED_ERROR)
        return std::unexpected(CorvaneStringPrepError{CorvaneStringPrepError::Kind::ProhibitedCharacter, c});
    }
    return std::unexpected(CorvaneStringPrepError{CorvaneStringPrepError::Kind::ProhibitedCharacter, 0});
  }

  std::string utf8(out.size() * 3 + 1, '\0');
  int32_t utf8_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_len, out.data(), static_cast<int32_t>(out.size()),
              &status);
  if (U_FAILURE(status)) throw std::runtime_error("SASLprep output is not UTF-16");
  utf8.resize(static_cast<std::size_t>(utf8_len));
  return utf8;
}

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) throw std::runtime_error("no random bytes available");
}

}  // namespace sarnitex::corvane::adapter
