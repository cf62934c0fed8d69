// Revisions 5 and 6 of the standard security handler (AES-256): password
// preparation, the password hash, the password checks that recover the file
// key from /OE or /UE, and the values of a new AES-256 encryption.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "crypt/detail.hpp"
#include "crypt/primitives.hpp"
#include "crypt/security.hpp"
#include "support/numeric.hpp"

namespace sarnitex::crypt {

using detail::Digest;
using detail::WipedArray;

namespace {

constexpr std::array<std::uint8_t, 16> kZeroIv{};

// AES-256-CBC with a zero IV and no padding, into a new buffer.
Bytes encrypt_zero_iv(ByteView key, ByteView data) { return aes_cbc_encrypt(key, kZeroIv, data, false); }

}  // namespace

SecretBytes saslprep_password(std::string_view text) {
  constexpr std::size_t kMaxBytes = 127;
  auto prepared = saslprep(text, InvalidUtf8::Refuse);
  SecretBytes out = prepared ? std::move(*prepared) : SecretBytes(text);
  if (out.size() > kMaxBytes) out.resize(kMaxBytes);
  return out;
}

SecretBytes hash_r6(std::int64_t r, ByteView password, ByteView salt, ByteView extra) {
  WipedArray<64> k;
  std::size_t k_len = 32;
  detail::digest(Digest::Sha256, {password, salt, extra}, k.span().first(32));
  if (r == 6) {
    for (std::int64_t round = 0;; ++round) {
      // K1: 64 copies of password, K and extra, in one buffer of exactly that size.
      const std::size_t unit = password.size() + k_len + extra.size();
      const auto total = support::checked_mul<std::size_t>(unit, 64);
      if (!total) throw std::length_error("password too long to hash");
      SecretBytes k1;
      k1.resize(*total);
      std::uint8_t* at = k1.data();
      for (int copy = 0; copy < 64; ++copy) {
        at = std::copy(password.begin(), password.end(), at);
        at = std::copy_n(k.data(), k_len, at);
        at = std::copy(extra.begin(), extra.end(), at);
      }
      SecretBytes e;
      e.resize(*total);
      detail::aes_cbc_encrypt_to(k.view().first(16), std::span<const std::uint8_t, 16>(k.data() + 16, 16),
                                 k1.view(), false, e.mutable_view());
      unsigned sum = 0;
      for (std::size_t i = 0; i < 16; ++i) sum += e.data()[i];
      const Digest next = sum % 3 == 0 ? Digest::Sha256 : sum % 3 == 1 ? Digest::Sha384 : Digest::Sha512;
      k_len = detail::digest_size(next);
      detail::digest(next, {e.view()}, k.span().first(k_len));
      const std::int64_t last = e.data()[e.size() - 1];
      if (round + 1 >= 64 && last <= round - 31) break;
    }
  }
  return SecretBytes(k.view().first(32));
}

std::expected<std::optional<SecretBytes>, Error> check_password_r6(const SecurityParams& params, ByteView password,
                                                                   bool owner) {
  if (params.u.size() < 48 || params.o.size() < 48)
    return std::unexpected(Error::malformed("/O and /U must be 48 bytes for R5/R6"));
  const ByteView source = owner ? ByteView(params.o) : ByteView(params.u);
  const ByteView extra = owner ? ByteView(params.u).first(48) : ByteView();
  const SecretBytes hash = hash_r6(params.r, password, source.subspan(32, 8), extra);
  if (!std::equal(hash.view().begin(), hash.view().end(), source.begin())) return std::optional<SecretBytes>();

  const Bytes& encrypted = owner ? params.oe : params.ue;
  if (encrypted.size() < 32) return std::unexpected(Error::malformed("/OE or /UE must be 32 bytes"));
  const SecretBytes intermediate = hash_r6(params.r, password, source.subspan(40, 8), extra);
  SecretBytes file_key;
  file_key.resize(32);
  detail::aes_cbc_decrypt_to(intermediate.view(), kZeroIv, ByteView(encrypted).first(32), false,
                             file_key.mutable_view());
  return std::optional<SecretBytes>(std::move(file_key));
}

SecretBytes derive_labeled_bytes(std::span<const std::uint8_t, kSeedSize> seed, std::string_view label,
                                 std::size_t length) {
  static constexpr std::array<std::uint8_t, 4> kZeros{};
  WipedArray<32> d;
  detail::digest(Digest::Sha256, {ByteView(seed), support::as_bytes(label), ByteView(kZeros)}, d.span());
  return SecretBytes(d.view().first(std::min<std::size_t>(length, 32)));
}

namespace detail {

Aes256Values make_aes256_values(std::span<const std::uint8_t, 32> seed, ByteView user_password,
                                ByteView owner_password, std::int32_t p, bool encrypt_metadata) {
  Aes256Values v;
  v.file_key = derive_labeled_bytes(seed, "file key", 32);
  const SecretBytes salts = derive_labeled_bytes(seed, "salts", 32);
  const ByteView s = salts.view();

  const SecretBytes user_hash = hash_r6(6, user_password, s.subspan(0, 8), {});
  v.u.assign(user_hash.view().begin(), user_hash.view().end());
  v.u.insert(v.u.end(), s.begin(), s.begin() + 16);
  const SecretBytes user_key = hash_r6(6, user_password, s.subspan(8, 8), {});
  v.ue = encrypt_zero_iv(user_key.view(), v.file_key.view());

  const SecretBytes owner_hash = hash_r6(6, owner_password, s.subspan(16, 8), v.u);
  v.o.assign(owner_hash.view().begin(), owner_hash.view().end());
  v.o.insert(v.o.end(), s.begin() + 16, s.begin() + 32);
  const SecretBytes owner_key_bytes = hash_r6(6, owner_password, s.subspan(24, 8), v.u);
  v.oe = encrypt_zero_iv(owner_key_bytes.view(), v.file_key.view());

  WipedArray<16> block;
  const auto p_bytes = le_bytes<4>(static_cast<std::uint32_t>(p));
  std::copy(p_bytes.begin(), p_bytes.end(), block.data());
  std::fill_n(block.data() + 4, 4, std::uint8_t{0xFF});
  block.bytes[8] = encrypt_metadata ? 'T' : 'F';
  block.bytes[9] = 'a';
  block.bytes[10] = 'd';
  block.bytes[11] = 'b';
  const SecretBytes filler = derive_labeled_bytes(seed, "perms", 4);
  std::copy_n(filler.data(), 4, block.data() + 12);
  v.perms = encrypt_zero_iv(v.file_key.view(), block.view());
  return v;
}

}  // namespace detail
}  // namespace sarnitex::crypt
