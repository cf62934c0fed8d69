// Revisions 2 to 4 of the standard security handler: password padding,
// the file key, the U value, the owner key and PDFDocEncoding passwords.
#include <algorithm>
#include <array>

#include "crypt/detail.hpp"
#include "crypt/security.hpp"
#include "support/pdfdoc.hpp"

namespace sarnitex::crypt {

using detail::Digest;
using detail::kPadding;
using detail::WipedArray;

namespace detail {

std::size_t key_length_bytes(std::int64_t r, std::int64_t length_bits) {
  if (r == 2) return 5;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(length_bits, 40, 128) / 8);
}

SecretBytes pad_password(ByteView password) {
  SecretBytes out;
  out.resize(32);
  const std::size_t n = std::min<std::size_t>(password.size(), 32);
  std::copy_n(password.begin(), n, out.data());
  std::copy_n(kPadding.begin(), 32 - n, out.data() + n);
  return out;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return 0xFFFD;
  }
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) break;
    const std::uint8_t b = byte(i + j);
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (j > need) {
    i += need + 1;
    return cp;
  }
  i += j;  // the maximal ill-formed subpart
  return 0xFFFD;
}

}  // namespace detail

namespace {

}  // namespace

std::optional<std::uint8_t> pdfdoc_byte(char32_t cp) { return support::pdfdoc_byte(cp); }

SecretBytes pdfdoc_password(std::string_view text) {
  SecretBytes out;
  out.resize(32);
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < 32;) {
    if (auto b = pdfdoc_byte(detail::next_code_point(text, i))) out.data()[n++] = *b;
  }
  out.resize(n);
  return out;
}

SecretBytes compute_file_key(const SecurityParams& params, ByteView first_file_id, ByteView password) {
  const std::size_t n = detail::key_length_bytes(params.r, params.length);
  const SecretBytes padded = detail::pad_password(password);
  const ByteView o = ByteView(params.o).first(std::min<std::size_t>(params.o.size(), 32));
  const auto p = detail::le_bytes<4>(static_cast<std::uint32_t>(params.p));
  static constexpr std::array<std::uint8_t, 4> kNoMetadata = {0xFF, 0xFF, 0xFF, 0xFF};
  const ByteView tail = (params.r >= 4 && !params.encrypt_metadata) ? ByteView(kNoMetadata) : ByteView();

  WipedArray<16> d;
  detail::digest(Digest::Md5, {padded.view(), o, p, first_file_id, tail}, d.span());
  if (params.r >= 3) {
    WipedArray<16> next;
    for (int i = 0; i < 50; ++i) {
      detail::digest(Digest::Md5, {d.view().first(n)}, next.span());
      d.bytes = next.bytes;
    }
  }
  return SecretBytes(d.view().first(n));
}

Bytes compute_u_value(std::int64_t r, ByteView first_file_id, ByteView key) {
  if (r == 2) return rc4(key, kPadding);
  Bytes u(32, 0);
  const std::span<std::uint8_t> head(u.data(), 16);
  detail::digest(Digest::Md5, {ByteView(kPadding), first_file_id}, head);
  detail::rc4_in_place(key, head);
  SecretBytes k(key);
  for (std::uint8_t i = 1; i <= 19; ++i) {
    for (std::size_t j = 0; j < key.size(); ++j) k.data()[j] = key[j] ^ i;
    detail::rc4_in_place(k.view(), head);
  }
  return u;
}

std::optional<SecretBytes> check_user_password(const SecurityParams& params, ByteView first_file_id,
                                               ByteView password) {
  SecretBytes key = compute_file_key(params, first_file_id, password);
  const Bytes u = compute_u_value(params.r, first_file_id, key.view());
  const std::size_t compared = params.r == 2 ? 32 : 16;
  if (params.u.size() >= compared && std::equal(u.begin(), u.begin() + compared, params.u.begin()))
    return key;
  return std::nullopt;  // `key` wipes itself
}

std::optional<SecretBytes> check_user_password_tolerant(const SecurityParams& params, ByteView first_file_id,
                                                        ByteView password) {
  if (auto key = check_user_password(params, first_file_id, password)) return key;
  if (params.r >= 4 && !params.encrypt_metadata) {
    SecurityParams with_metadata = params;
    with_metadata.encrypt_metadata = true;
    return check_user_password(with_metadata, first_file_id, password);
  }
  return std::nullopt;
}

SecretBytes owner_key(std::int64_t r, std::int64_t length_bits, ByteView owner_password) {
  const std::size_t n = detail::key_length_bytes(r, length_bits);
  const SecretBytes padded = detail::pad_password(owner_password);
  WipedArray<16> d;
  detail::digest(Digest::Md5, {padded.view()}, d.span());
  if (r >= 3) {
    WipedArray<16> next;
    for (int i = 0; i < 50; ++i) {
      detail::digest(Digest::Md5, {d.view()}, next.span());
      d.bytes = next.bytes;
    }
  }
  return SecretBytes(d.view().first(n));
}

}  // namespace sarnitex::crypt
