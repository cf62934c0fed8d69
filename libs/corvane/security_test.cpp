#include "corvane/security.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"

#include "corvane/crypt_filters.hpp"

namespace sarnitex::corvane {
namespace {

using O = CorvaneObject;
using DK = CorvaneDecryptionError::Kind;

CorvaneDictionary dict(std::initializer_list<std::pair<const char*, O>> entries) {
  CorvaneDictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

// A document whose trailer's Encrypt names object 99, built from entries
// of a revision 3 dictionary with `changes` applied (a Null removes a key).
CorvaneDocument doc_with(std::initializer_list<std::pair<const char*, O>> changes, bool with_id = true) {
  CorvaneDictionary e = dict({{"Filter", O::name("Standard")},
                              {"V", O::integer(2)},
                              {"R", O::integer(3)},
                              {"Length", O::integer(128)},
                              {"O", O::string(std::string(32, 'o'))},
                              {"U", O::string(std::string(32, 'u'))},
                              {"P", O::integer(-4)}});
  for (const auto& [k, v] : changes) {
    if (v.is_null()) {
      e.remove(k);
    } else {
      e.set(k, v);
    }
  }
  CorvaneDocument doc;
  doc.objects[{99, 0}] = O::dictionary(std::move(e));
  doc.trailer.set("Encrypt", O::reference({99, 0}));
  if (with_id) doc.trailer.set("ID", O::array({O::string("0123456789abcdef"), O::string("fedcba9876543210")}));
  return doc;
}

TEST(CorvaneSecurityTest, ReadingTheEncryptionDictionary) {
  const auto decryption = [](DK k) { return CorvaneError::decryption(k); };
  const std::string s48(48, 'x'), s32(32, 'k'), s16(16, 'p');
  const std::vector<std::pair<CorvaneDocument, CorvaneError>> cases = {
      {doc_with({{"V", O::integer(3)}}), decryption(DK::InvalidVersion)},
      {doc_with({{"V", O::integer(0)}}), decryption(DK::InvalidVersion)},
      {doc_with({{"V", O::integer(6)}}), decryption(DK::UnsupportedVersion)},
      {doc_with({{"V", O::integer(-1)}}), decryption(DK::UnsupportedVersion)},
      {doc_with({{"V", O::null()}}), decryption(DK::MissingVersion)},
      {doc_with({{"V", O::real(2)}}), decryption(DK::InvalidType)},
      {doc_with({{"Length", O::integer(44)}}), decryption(DK::InvalidKeyLength)},
      {doc_with({{"V", O::integer(1)}, {"Length", O::integer(128)}}), decryption(DK::InvalidKeyLength)},
      {doc_with({{"V", O::integer(4)}, {"Length", O::integer(40)}}), decryption(DK::InvalidKeyLength)},
      {doc_with({{"Length", O::real(128)}}), CorvaneError::object_type("Integer", "Real")},
      {doc_with({{"Length", O::integer(-8)}}), CorvaneError::try_from_int()},
      {doc_with({{"EncryptMetadata", O::integer(0)}}), decryption(DK::InvalidType)},
      {doc_with({{"R", O::null()}}), decryption(DK::MissingRevision)},
      {doc_with({{"O", O::null()}}), decryption(DK::MissingOwnerPassword)},
      {doc_with({{"O", O::reference({5, 0})}}), decryption(DK::InvalidType)},
      {doc_with({{"O", O::string(std::string(31, 'o'))}}), decryption(DK::InvalidHashLength)},
      {doc_with({{"U", O::null()}}), decryption(DK::MissingUserPassword)},
      {doc_with({{"P", O::null()}}), decryption(DK::MissingPermissions)},
      {doc_with({{"R", O::integer(5)}, {"V", O::integer(5)}, {"Length", O::null()}, {"O", O::string(std::string(47, 'o'))}}),
       decryption(DK::InvalidHashLength)},
      {doc_with({{"R", O::integer(6)}, {"V", O::integer(5)}, {"Length", O::null()}, {"O", O::string(s48)},
                 {"U", O::string(s48)}, {"UE", O::string(s32)}, {"Perms", O::string(s16)}}),
       decryption(DK::InvalidCipherTextLength)},
  };
  for (const auto& [doc, error] : cases) EXPECT_EQ(corvane_read_encryption_dict(doc).error(), error) << error.debug();

  // R 6 with an O of 60 bytes: the first 48 are used.
  auto long_o = corvane_read_encryption_dict(doc_with({{"R", O::integer(6)}, {"V", O::integer(5)}, {"Length", O::null()},
                                                       {"O", O::string(s48 + "123456789012")}, {"U", O::string(s48)},
                                                       {"OE", O::string(s32)}, {"UE", O::string(s32)},
                                                       {"Perms", O::string(s16)}}));
  ASSERT_TRUE(long_o);
  EXPECT_EQ(long_o->owner_value.size(), 48u);
  EXPECT_EQ(long_o->key_length, 256u);

  // A dictionary written directly in the trailer is read like a referenced one.
  CorvaneDocument direct = doc_with({});
  direct.trailer.set("Encrypt", direct.objects.at({99, 0}));
  direct.objects.clear();
  EXPECT_EQ(corvane_read_encryption_dict(direct), corvane_read_encryption_dict(doc_with({})));
  direct.trailer.set("Encrypt", O::integer(99));
  EXPECT_EQ(corvane_read_encryption_dict(direct).error(), decryption(DK::MissingEncryptDictionary));
  EXPECT_EQ(corvane_authenticate_password(direct, "").error(), CorvaneError(CorvaneError::Kind::NotEncrypted));
}

TEST(CorvaneSecurityTest, KeyLengthsOfRevisionsTwoToFour) {
  const auto key_size = [](CorvaneDocument doc) {
    auto p = corvane_read_encryption_dict(doc);
    EXPECT_TRUE(p);
    return corvane_file_key_r2_r4(*p, doc, {})->size();
  };
  EXPECT_EQ(key_size(doc_with({{"Length", O::null()}})), 5u);
  EXPECT_EQ(key_size(doc_with({})), 16u);
  EXPECT_EQ(key_size(doc_with({{"V", O::integer(4)}, {"R", O::integer(4)}, {"Length", O::null()}})), 16u);
  EXPECT_EQ(key_size(doc_with({{"R", O::integer(2)}})), 5u);
  auto v5 = doc_with({{"V", O::integer(5)}, {"Length", O::null()}});
  EXPECT_EQ(corvane_file_key_r2_r4(*corvane_read_encryption_dict(v5), v5, {}).error(), DK::InvalidKeyLength);
}

TEST(CorvaneSecurityTest, RevisionsAndIdentifiers) {
  const O s48 = O::string(std::string(48, 'x')), s32 = O::string(std::string(32, 'k'));
  for (CorvaneDocument doc : {doc_with({{"R", O::integer(1)}}),
                              doc_with({{"R", O::integer(7)}, {"O", s48}, {"U", s48}, {"OE", s32}, {"UE", s32},
                                        {"Perms", O::string(std::string(16, 'p'))}})}) {
    EXPECT_EQ(corvane_authenticate_password(doc, "").error(), CorvaneError::decryption(DK::UnsupportedRevision));
    EXPECT_EQ(corvane_derive_file_key(*corvane_read_encryption_dict(doc), doc, "").error(), DK::UnsupportedRevision);
  }
  EXPECT_EQ(corvane_authenticate_password(doc_with({}, false), "").error(), CorvaneError::decryption(DK::MissingFileID));
  auto named_id = doc_with({});
  named_id.trailer.set("ID", O::array({O::name("x")}));
  EXPECT_EQ(corvane_authenticate_password(named_id, "").error(), CorvaneError::decryption(DK::InvalidType));
  EXPECT_EQ(corvane_authenticate_password(doc_with({}), "x").error(), CorvaneError::decryption(DK::IncorrectPassword));
  auto params = corvane_read_encryption_dict(doc_with({{"R", O::integer(5)}}));
  ASSERT_FALSE(params);  // O and U of 32 bytes are too short for R 5
  CorvaneSecurityParams r5;
  r5.revision = 5;
  EXPECT_EQ(corvane_check_user_password(r5, doc_with({}), {}).error(), DK::InvalidRevision);
}

TEST(CorvaneSecurityTest, PasswordPreparation) {
  const auto bytes = [](const SecretBytes& s) { return std::string(s.view().begin(), s.view().end()); };
  EXPECT_EQ(bytes(corvane_pdfdoc_password("us\ter\x01\xF0\x9F\x98\x80")), "user");
  EXPECT_EQ(bytes(corvane_pdfdoc_password("caf\xC3\xA9 \xE2\x80\xA2")), "caf\xE9 \x80");
  EXPECT_EQ(bytes(*corvane_saslprep_password(std::string(200, 'a'))), std::string(127, 'a'));
  EXPECT_EQ(bytes(*corvane_saslprep_password("")), "");
  // Non-ASCII space maps to a space; the soft hyphen maps to nothing.
  EXPECT_EQ(bytes(*corvane_saslprep_password("a\xC2\xA0" "b\xC2\xAD" "c")), "a bc");
  EXPECT_EQ(corvane_saslprep_password("pass\x07word").error(),
            CorvaneDecryptionError::string_prep({CorvaneStringPrepError::Kind::ProhibitedCharacter, U'\u0007'}));
  EXPECT_EQ(corvane_saslprep_password("\xD8\xA7" "a").error().prep.kind,
            CorvaneStringPrepError::Kind::ProhibitedBidirectionalText);
}

TEST(CorvaneSecurityTest, Rc4KnownAnswer) {
  const Bytes out = corvane_rc4(support::as_bytes("Key"), support::as_bytes("Plaintext"));
  EXPECT_EQ(out, (Bytes{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}));
}

// ---- Crypt filters ------------------------------------------------------------------

CorvaneEncryptionState state(std::int64_t v, std::string stm, std::string str, CorvaneCryptFilterMap map = {},
                             bool metadata = true, std::size_t key = 16) {
  CorvaneEncryptionState s;
  s.version = v;
  s.file_key = SecretBytes(std::string(key, 'K'));
  s.crypt_filters = std::move(map);
  s.stream_filter = std::move(stm);
  s.string_filter = std::move(str);
  s.encrypt_metadata = metadata;
  return s;
}

TEST(CorvaneCryptFilterTest, FilterChoice) {
  CorvaneCryptFilterMap std_cf = {{"StdCF", corvane_aes128_crypt_filter()}};
  EXPECT_EQ(corvane_stream_filter(state(2, "StdCF", "StdCF", std_cf))->method(), "V2");
  EXPECT_EQ(corvane_stream_filter(state(4, "StdCF", "StdCF", std_cf))->method(), "AESV2");
  EXPECT_EQ(corvane_string_filter(state(4, "Identity", "Identity"))->method(), "Identity");
  EXPECT_EQ(corvane_string_filter(state(4, "", ""))->method(), "Identity");
  EXPECT_EQ(corvane_stream_filter(state(4, "Other", "Other", std_cf))->method(), "V2");

  CorvaneDocument doc = doc_with({{"CF", O::dictionary(dict({
                                             {"A", O::dictionary(dict({{"CFM", O::name("AESV3")}}))},
                                             {"B", O::dictionary(dict({{"CFM", O::name("None")}}))},
                                             {"C", O::dictionary(dict({{"Type", O::name("Foo")}, {"CFM", O::name("V2")}}))},
                                             {"D", O::dictionary({})},
                                             {"E", O::dictionary(dict({{"CFM", O::reference({1, 0})}}))},
                                             {"F", O::integer(3)},
                                         }))}});
  const CorvaneCryptFilterMap map = corvane_crypt_filters(doc);
  std::vector<std::string> names;
  for (const auto& [name, filter] : map) names.push_back(name + ":" + std::string(filter->debug_name()));
  EXPECT_EQ(names, (std::vector<std::string>{"A:Aes256CryptFilter", "D:IdentityCryptFilter", "E:IdentityCryptFilter"}));
}

TEST(CorvaneCryptFilterTest, AesRules) {
  const auto aes128 = corvane_aes128_crypt_filter();
  const Bytes key(16, 7);
  auto sealed = aes128->encrypt(key, support::as_bytes("hello"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 32u);
  EXPECT_EQ(*aes128->decrypt(key, *sealed), support::to_bytes("hello"));
  EXPECT_EQ(aes128->encrypt(key, Bytes(16, 1))->size(), 48u);
  EXPECT_EQ(aes128->encrypt(key, {})->size(), 32u);
  EXPECT_EQ(aes128->decrypt(key, Bytes(24, 0)).error(), DK::InvalidCipherTextLength);
  EXPECT_TRUE(aes128->decrypt(key, Bytes(16, 0))->empty());
  EXPECT_EQ(aes128->decrypt(Bytes(5, 1), Bytes(32, 0)).error(), DK::InvalidKeyLength);
  EXPECT_EQ(corvane_aes256_crypt_filter()->decrypt(key, Bytes(32, 0)).error(), DK::InvalidKeyLength);
  // Padding bytes of 0 or 17 are refused: raw CBC blocks ending in them.
  for (std::uint8_t last : {0, 17}) {
    Bytes plain(16, last);
    auto unpadded = corvane_aes128_crypt_filter()->encrypt(key, plain);  // padding of 16 added
    ASSERT_TRUE(unpadded);
    // Drop the padding block: the last byte of the plain text is then `last`.
    Bytes trimmed(unpadded->begin(), unpadded->end() - 16);
    EXPECT_EQ(aes128->decrypt(key, trimmed).error(), DK::Padding);
  }
  // The per-object key of AESV2 is 16 bytes, of AESV3 the file key.
  EXPECT_EQ(aes128->compute_key(Bytes(16, 1), 7, 0)->size(), 16u);
  EXPECT_EQ(corvane_rc4_crypt_filter()->compute_key(Bytes(5, 1), 7, 0)->size(), 10u);
  EXPECT_EQ(corvane_aes256_crypt_filter()->compute_key(Bytes(32, 1), 7, 0)->size(), 32u);
}

O encrypted_string(const CorvaneEncryptionState& s, std::string_view plain, std::uint32_t num) {
  const CryptFilterPtr f = corvane_string_filter(s);
  auto key = f->compute_key(s.file_key.view(), num, 0);
  auto sealed = f->encrypt(key->view(), support::as_bytes(plain));
  return O::string(std::string(sealed->begin(), sealed->end()), CorvaneStringFormat::Hexadecimal);
}

O encrypted_stream(const CorvaneEncryptionState& s, CorvaneDictionary d, std::string_view plain, std::uint32_t num) {
  const CryptFilterPtr f = corvane_stream_filter(s);
  auto key = f->compute_key(s.file_key.view(), num, 0);
  auto sealed = f->encrypt(key->view(), support::as_bytes(plain));
  return O::stream(corvane_stream_new(std::move(d), *sealed));
}

TEST(CorvaneCryptFilterTest, DecryptingObjects) {
  const auto s = state(4, "StdCF", "StdCF", {{"StdCF", corvane_aes128_crypt_filter()}}, false);
  O o = O::array({encrypted_string(s, "one", 12), O::dictionary(dict({{"K", encrypted_string(s, "two", 12)}})),
                  O::name("n")});
  ASSERT_TRUE(corvane_decrypt_object(s, 12, 0, o));
  EXPECT_EQ((*o.as_array())[0], O::string("one", CorvaneStringFormat::Hexadecimal));
  EXPECT_EQ(*(*o.as_array())[1].as_dict()->find("K"), O::string("two", CorvaneStringFormat::Hexadecimal));

  O stream = encrypted_stream(s, {}, "stream data", 13);
  ASSERT_TRUE(corvane_decrypt_object(s, 13, 0, stream));
  EXPECT_EQ(stream.as_stream()->content, support::to_bytes("stream data"));
  EXPECT_EQ(*stream.as_stream()->dict.find("Length"), O::integer(11));

  // Left as stored: Metadata without EncryptMetadata, XRef streams, and a
  // Crypt filter naming Identity.
  for (CorvaneDictionary d : {dict({{"Type", O::name("Metadata")}}), dict({{"Type", O::name("XRef")}}),
                              dict({{"Filter", O::array({O::name("Crypt"), O::name("FlateDecode")})},
                                    {"DecodeParms", O::dictionary(dict({{"Name", O::name("Identity")}}))}})}) {
    O kept = O::stream(corvane_stream_new(d, support::to_bytes("as stored")));
    const O before = kept;
    ASSERT_TRUE(corvane_decrypt_object(s, 14, 0, kept));
    EXPECT_EQ(kept, before);
  }
  // DecodeParms given as an array falls back to the stream filter.
  CorvaneDictionary crypt_array = dict({{"Filter", O::array({O::name("Crypt"), O::name("FlateDecode")})},
                                        {"DecodeParms", O::array({O::null(), O::null()})}});
  O by_stream_filter = encrypted_stream(s, crypt_array, "xyz", 15);
  ASSERT_TRUE(corvane_decrypt_object(s, 15, 0, by_stream_filter));
  EXPECT_EQ(by_stream_filter.as_stream()->content, support::to_bytes("xyz"));
  // With EncryptMetadata true a Metadata stream is decrypted like any other.
  const auto with_metadata = state(4, "StdCF", "StdCF", {{"StdCF", corvane_aes128_crypt_filter()}}, true);
  O metadata = encrypted_stream(with_metadata, dict({{"Type", O::name("Metadata")}}), "<xmp/>", 16);
  ASSERT_TRUE(corvane_decrypt_object(with_metadata, 16, 0, metadata));
  EXPECT_EQ(metadata.as_stream()->content, support::to_bytes("<xmp/>"));

  // The first failure stops the walk; what came before stays decrypted.
  O mixed = O::array({encrypted_string(s, "ok", 17), O::string(std::string(24, 'x')), encrypted_string(s, "later", 17)});
  EXPECT_EQ(corvane_decrypt_object(s, 17, 0, mixed).error(), DK::InvalidCipherTextLength);
  EXPECT_EQ((*mixed.as_array())[0], O::string("ok", CorvaneStringFormat::Hexadecimal));
  EXPECT_NE((*mixed.as_array())[2], O::string("later", CorvaneStringFormat::Hexadecimal));
}

}  // namespace
}  // namespace sarnitex::corvane
