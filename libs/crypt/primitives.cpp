#include "crypt/primitives.hpp"

#include <sys/random.h>
#include <unicode/ustring.h>
#include <unicode/usprep.h>
#include <unicode/utf16.h>

#include "support/icu_library.hpp"

#include <cerrno>
#include <climits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "crypt/detail.hpp"

namespace sarnitex::crypt {
namespace {

struct ProfileClose {
  void operator()(UStringPrepProfile* p) const { support::icu().sprep_close(p); }
};

// A UTF-16 buffer for ICU that is wiped over its capacity when released.
struct WipedUChars {
  std::vector<UChar> chars;
  ~WipedUChars() { support::secure_wipe(chars.data(), chars.capacity() * sizeof(UChar)); }
};

// Runs the profile over UTF-16 text; the status tells why it failed.
UErrorCode prepare(UStringPrepProfile* profile, const UChar* in, std::size_t in_len, WipedUChars& out) {
  UErrorCode status = U_ZERO_ERROR;
  // SASLprep maps, normalizes (NFKC) and checks; a few characters expand.
  out.chars.resize(in_len * 4 + 16);
  UParseError parse_error;
  int32_t n = support::icu().sprep_prepare(profile, in, static_cast<int32_t>(in_len), out.chars.data(),
                             static_cast<int32_t>(out.chars.size()), USPREP_DEFAULT, &parse_error, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    WipedUChars bigger;
    bigger.chars.resize(static_cast<std::size_t>(n) + 1);
    std::swap(out.chars, bigger.chars);
    n = support::icu().sprep_prepare(profile, in, static_cast<int32_t>(in_len), out.chars.data(),
                       static_cast<int32_t>(out.chars.size()), USPREP_DEFAULT, &parse_error, &status);
  }
  if (U_SUCCESS(status)) out.chars.resize(static_cast<std::size_t>(n));
  return status;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::initializer_list<support::ByteView> parts) {
  std::array<std::uint8_t, 16> out{};
  detail::digest(detail::Digest::Md5, parts, out);
  return out;
}

void md5(std::initializer_list<support::ByteView> parts, std::span<std::uint8_t, 16> out) {
  detail::digest(detail::Digest::Md5, parts, out);
}

std::expected<support::SecretBytes, SaslprepRefusal> saslprep(std::string_view text, InvalidUtf8 invalid) {
  using Kind = SaslprepRefusal::Kind;
  bool ascii = true;
  for (char c : text)
    if (c < 0x20 || c > 0x7E) ascii = false;
  if (ascii) return support::SecretBytes(text);
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4))
    return std::unexpected(SaslprepRefusal{Kind::ProhibitedCharacter, 0});

  UErrorCode status = U_ZERO_ERROR;
  WipedUChars in;
  in.chars.resize(text.size() + 1);
  int32_t in_len = 0;
  if (invalid == InvalidUtf8::Substitute) {
    support::icu().str_from_utf8_with_sub(in.chars.data(), static_cast<int32_t>(in.chars.size()), &in_len, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  } else {
    support::icu().str_from_utf8(in.chars.data(), static_cast<int32_t>(in.chars.size()), &in_len, text.data(),
                  static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) return std::unexpected(SaslprepRefusal{Kind::ProhibitedCharacter, 0xFFFD});

  status = U_ZERO_ERROR;
  std::unique_ptr<UStringPrepProfile, ProfileClose> profile(support::icu().sprep_open_by_type(USPREP_RFC4013_SASLPREP, &status));
  if (U_FAILURE(status) || !profile) throw std::runtime_error("the platform's SASLprep profile is missing");

  WipedUChars out;
  status = prepare(profile.get(), in.chars.data(), static_cast<std::size_t>(in_len), out);
  if (status == U_STRINGPREP_CHECK_BIDI_ERROR) return std::unexpected(SaslprepRefusal{Kind::ProhibitedBidirectionalText, 0});
  if (U_FAILURE(status)) {
    // Name the first character that the profile refuses on its own.
    const UChar* s = in.chars.data();
    const std::size_t len = static_cast<std::size_t>(in_len);
    for (std::size_t i = 0; i < len;) {
      char32_t c;
      const std::size_t start = i;
      U16_NEXT(s, i, len, c);
      WipedUChars ignored;
      const UErrorCode one = prepare(profile.get(), s + start, i - start, ignored);
      if (one == U_STRINGPREP_PROHIBITED_ERROR || one == U_STRINGPREP_UNASSIGNED_ERROR)
        return std::unexpected(SaslprepRefusal{Kind::ProhibitedCharacter, c});
    }
    return std::unexpected(SaslprepRefusal{Kind::ProhibitedCharacter, 0});
  }

  support::SecretBytes utf8;
  utf8.resize(out.chars.size() * 3 + 1);
  int32_t utf8_len = 0;
  status = U_ZERO_ERROR;
  support::icu().str_to_utf8(reinterpret_cast<char*>(utf8.data()), static_cast<int32_t>(utf8.size()), &utf8_len, out.chars.data(),
              static_cast<int32_t>(out.chars.size()), &status);
  if (U_FAILURE(status)) return std::unexpected(SaslprepRefusal{Kind::ProhibitedCharacter, 0});
  utf8.resize(static_cast<std::size_t>(utf8_len));
  return utf8;
}

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace sarnitex::crypt
