// Crypt filters, object keys and the encryption of strings and streams.
#include <gtest/gtest.h>

#include "crypt/security.hpp"
#include "crypt/test_vectors.hpp"

using namespace sarnitex::crypt;
using namespace sarnitex::crypt::testing;
using sarnitex::support::as_bytes;

namespace {

// A handler with a chosen key, as authentication would leave it.
SecurityHandler handler_with(SecurityParams params, std::string_view key_hex) {
  return SecurityHandler(std::move(params), SecretBytes(hex(key_hex)), std::nullopt, true);
}

}  // namespace

TEST(CryptFilters, MethodLookup) {
  SecurityParams p;
  p.crypt_filters = {{"StdCF", CryptMethod::AESV2}, {"Identity", CryptMethod::AESV2},
                     {"Dup", CryptMethod::V2},      {"Dup", CryptMethod::AESV3}};
  p.stm_f = "StdCF";
  p.str_f = "Identity";
  const CryptFilters f = build_crypt_filter_map(p);
  EXPECT_EQ(f.stream_method, CryptMethod::AESV2);
  EXPECT_EQ(f.string_method, CryptMethod::None);  // Identity even though /CF defines it
  EXPECT_EQ(f.embedded_file_method, CryptMethod::AESV2);  // no /EFF: the stream filter
  EXPECT_EQ(crypt_filter_method(f.map, "Dup"), CryptMethod::V2);  // the first entry counts
  EXPECT_EQ(crypt_filter_method(f.map, "Missing"), CryptMethod::None);
  EXPECT_EQ(crypt_filter_method(f.map, ""), CryptMethod::None);
  EXPECT_EQ(crypt_filter_method({}, "StdCF"), CryptMethod::None);
  p.eff = "Dup";
  EXPECT_EQ(build_crypt_filter_map(p).embedded_file_method, CryptMethod::V2);
}

TEST(ObjectKey, KnownAnswers) {
  // MD5 over key, number 5 (3 bytes), generation 0 (2 bytes) [, "sAlT"].
  const SecurityHandler rc4 = handler_with(r2().params, "e580080f54");
  EXPECT_EQ(to_hex(object_key(rc4, CryptMethod::V2, 5, 0).view()), "685c0e04b61bf10139f5");  // 5 + 5 bytes
  const SecurityHandler aes = handler_with(r4().params, "9ae8ccac091b8da4deb607fee7ee2c2b");
  EXPECT_EQ(to_hex(object_key(aes, CryptMethod::AESV2, 5, 0).view()), "795adc41cc9128e81d831f7861cad54b");
  // Under V 4 an RC4 filter with a 5-byte key hashes the key zero-extended to 16.
  SecurityParams v4 = r4().params;
  v4.length = 40;
  const SecurityHandler short_v4 = handler_with(v4, "e580080f54");
  EXPECT_EQ(to_hex(object_key(short_v4, CryptMethod::V2, 5, 0).view()), "8a2233c6f4a007f1a447dc1925546440");
  // AESV3 uses the file key itself; only the 3 low bytes of the number count.
  const SecurityHandler aes256 = handler_with(r6().params, r6().file_key);
  EXPECT_EQ(to_hex(object_key(aes256, CryptMethod::AESV3, 5, 0).view()), r6().file_key);
  EXPECT_EQ(object_key(rc4, CryptMethod::V2, 0x01000005, 0), object_key(rc4, CryptMethod::V2, 5, 0));
}

TEST(CryptObjectData, AesStringsAndStreams) {
  for (const auto& [method, params, key] :
       {std::tuple{CryptMethod::AESV2, r4().params, r4().file_key},
        std::tuple{CryptMethod::AESV3, r6().params, r6().file_key}}) {
    SCOPED_TRACE(static_cast<int>(method));
    const SecurityHandler h = handler_with(params, key);
    // The empty string: IV and one block of padding.
    const Bytes empty = crypt_object_data(h, method, 7, 0, {}, true);
    ASSERT_EQ(empty.size(), 32u);
    EXPECT_TRUE(crypt_object_data(h, method, 7, 0, empty, false).empty());

    const Bytes plain = sarnitex::support::to_bytes("a string worth hiding, longer than one block");
    const Bytes enc = crypt_object_data(h, method, 7, 0, plain, true);
    EXPECT_EQ(enc.size(), 16 + 48u);
    EXPECT_EQ(crypt_object_data(h, method, 7, 0, enc, false), plain);
    // Deterministic in the same object, different in another one.
    EXPECT_EQ(crypt_object_data(h, method, 7, 0, plain, true), enc);
    EXPECT_NE(crypt_object_data(h, method, 8, 0, plain, true), enc);
    EXPECT_NE(crypt_object_data(h, method, 7, 1, plain, true), enc);

    // Short or damaged ciphertext never fails.
    EXPECT_TRUE(crypt_object_data(h, method, 7, 0, Bytes(15, 1), false).empty());
    EXPECT_TRUE(crypt_object_data(h, method, 7, 0, Bytes(enc.begin(), enc.begin() + 16), false).empty());
    Bytes partial = enc;
    partial.resize(enc.size() - 5);  // the last block is cut: it is dropped
    EXPECT_EQ(crypt_object_data(h, method, 7, 0, partial, false).size(), 32u);
  }
}

TEST(CryptObjectData, Rc4AndUnencryptedCases) {
  const SecurityHandler h = handler_with(r3().params, r3().file_key);
  const Bytes plain = sarnitex::support::to_bytes("BT (Hi) Tj ET");
  const Bytes enc = crypt_object_data(h, CryptMethod::V2, 4, 0, plain, true);
  EXPECT_EQ(enc.size(), plain.size());
  EXPECT_NE(enc, plain);
  EXPECT_EQ(crypt_object_data(h, CryptMethod::V2, 4, 0, enc, false), plain);
  EXPECT_EQ(crypt_object_data(h, CryptMethod::None, 4, 0, plain, true), plain);
  // A handler without a key (attachments only) leaves everything as it is.
  const SecurityHandler keyless(r4().params, SecretBytes(), std::nullopt, true);
  for (CryptMethod m : {CryptMethod::V2, CryptMethod::AESV2, CryptMethod::AESV3}) {
    EXPECT_EQ(crypt_object_data(keyless, m, 4, 0, plain, true), plain);
    EXPECT_EQ(crypt_object_data(keyless, m, 4, 0, plain, false), plain);
  }
}
