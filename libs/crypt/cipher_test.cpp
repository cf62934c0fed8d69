#include "crypt/cipher.hpp"

#include <gtest/gtest.h>

#include "crypt/test_vectors.hpp"

using namespace sarnitex::crypt;
using sarnitex::crypt::testing::hex;
using sarnitex::crypt::testing::to_hex;
using sarnitex::support::as_bytes;

namespace {
const std::array<std::uint8_t, 16> kNistIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::array<std::uint8_t, 16> kZeroIv{};
const Bytes kNistPlain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const Bytes kNistKey128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kNistKey256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
}  // namespace

TEST(Rc4, KnownAnswersAndSymmetry) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  for (const Case& c : {Case{"Key", "Plaintext", "bbf316e8d940af0ad3"}, Case{"Wiki", "pedia", "1021bf0420"},
                        Case{"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"}}) {
    SCOPED_TRACE(c.key);
    const Bytes out = rc4(as_bytes(c.key), as_bytes(c.plain));
    EXPECT_EQ(to_hex(out), c.cipher);
    EXPECT_EQ(rc4(as_bytes(c.key), out), Bytes(as_bytes(c.plain).begin(), as_bytes(c.plain).end()));
  }
  // An empty key leaves the data as it is.
  EXPECT_EQ(rc4({}, as_bytes("abc")), hex("616263"));
}

TEST(AesCbc, NistVectorsWithoutPadding) {
  // SP 800-38A F.2.1 and F.2.5.
  const Bytes c128 = aes_cbc_encrypt(kNistKey128, kNistIv, kNistPlain, false);
  EXPECT_EQ(to_hex(c128), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  EXPECT_EQ(aes_cbc_decrypt(kNistKey128, kNistIv, c128, false), kNistPlain);
  const Bytes c256 = aes_cbc_encrypt(kNistKey256, kNistIv, kNistPlain, false);
  EXPECT_EQ(to_hex(c256), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
  EXPECT_EQ(aes_cbc_decrypt(kNistKey256, kNistIv, c256, false), kNistPlain);
}

TEST(AesCbc, KeyLengthChoosesTheCipher) {
  // 32 bytes or more: AES-256 on the first 32.
  Bytes long_key = kNistKey256;
  long_key.insert(long_key.end(), {1, 2, 3});
  EXPECT_EQ(aes_cbc_encrypt(long_key, kNistIv, kNistPlain, false),
            aes_cbc_encrypt(kNistKey256, kNistIv, kNistPlain, false));
  // 16 to 31 bytes: AES-128 on the first 16.
  Bytes mid_key = kNistKey128;
  mid_key.insert(mid_key.end(), {9, 9, 9, 9});
  EXPECT_EQ(aes_cbc_encrypt(mid_key, kNistIv, kNistPlain, false),
            aes_cbc_encrypt(kNistKey128, kNistIv, kNistPlain, false));
  // Shorter: zero-filled to 16.
  const Bytes short_key = hex("0102030405");
  const Bytes filled = hex("01020304050000000000000000000000");
  EXPECT_EQ(aes_cbc_encrypt(short_key, kNistIv, kNistPlain, false),
            aes_cbc_encrypt(filled, kNistIv, kNistPlain, false));
}

TEST(AesCbc, PaddingOnEncryption) {
  // Empty data with padding: one whole block of sixteen 0x10 bytes.
  const Bytes empty = aes_cbc_encrypt(kNistKey128, kZeroIv, {}, true);
  ASSERT_EQ(empty.size(), 16u);
  EXPECT_EQ(aes_cbc_decrypt(kNistKey128, kZeroIv, empty, false), Bytes(16, 0x10));
  // A multiple of 16 gets a whole extra block.
  EXPECT_EQ(aes_cbc_encrypt(kNistKey128, kZeroIv, Bytes(16, 7), true).size(), 32u);
  // Without padding a partial block is filled with zero bytes.
  const Bytes zero_filled = aes_cbc_encrypt(kNistKey128, kZeroIv, hex("0102030405"), false);
  ASSERT_EQ(zero_filled.size(), 16u);
  EXPECT_EQ(aes_cbc_decrypt(kNistKey128, kZeroIv, zero_filled, false), hex("01020304050000000000000000000000"));
  EXPECT_TRUE(aes_cbc_encrypt(kNistKey128, kZeroIv, {}, false).empty());
}

TEST(AesCbc, UnpaddingRemovesOnlyIntactPadding) {
  struct Case {
    const char* name;
    const char* last_block;  // plaintext of the one block
    const char* expected;    // after decryption with unpad
  };
  const Case cases[] = {
      {"intact 3", "41424344454647484950515253030303", "41424344454647484950515253"},
      {"whole block of 16", "10101010101010101010101010101010", ""},
      {"ends in 00", "41424344454647484950515253030300", "41424344454647484950515253030300"},
      {"ends above 16", "41424344454647484950515253030311", "41424344454647484950515253030311"},
      {"run does not match", "41424344454647484950515253020303", "41424344454647484950515253020303"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes enc = aes_cbc_encrypt(kNistKey128, kNistIv, hex(c.last_block), false);
    EXPECT_EQ(to_hex(aes_cbc_decrypt(kNistKey128, kNistIv, enc, true)), c.expected);
  }
}

TEST(AesCbc, DecryptionIgnoresATrailingPartialBlock) {
  Bytes enc = aes_cbc_encrypt(kNistKey256, kNistIv, kNistPlain, false);
  enc.insert(enc.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(aes_cbc_decrypt(kNistKey256, kNistIv, enc, false), kNistPlain);
  EXPECT_TRUE(aes_cbc_decrypt(kNistKey256, kNistIv, hex("0102"), true).empty());
  EXPECT_TRUE(aes_cbc_decrypt(kNistKey256, kNistIv, {}, true).empty());
}

TEST(AesCbc, LongDataRoundTrips) {
  // Several blocks through the chained encryption and the bulk decryption.
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes enc = aes_cbc_encrypt(kNistKey128, kNistIv, data, true);
  EXPECT_EQ(enc.size(), 1008u);
  EXPECT_EQ(aes_cbc_decrypt(kNistKey128, kNistIv, enc, true), data);
}
