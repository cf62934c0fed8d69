// Permissions, the attachments-only handler and new encryptions.
#include <gtest/gtest.h>

#include "crypt/detail.hpp"
#include "crypt/security.hpp"
#include "crypt/test_vectors.hpp"

using namespace sarnitex::crypt;
using namespace sarnitex::crypt::testing;
using sarnitex::support::as_bytes;

namespace {

Seed seed_of(std::uint8_t fill) {
  std::array<std::uint8_t, kSeedSize> s{};
  s.fill(fill);
  return Seed::fixed_for_testing(s);
}

NewSecurity settings(EncryptionMethod method, std::string_view user, std::string_view owner,
                     std::int32_t permissions = -1, bool encrypt_metadata = true) {
  return NewSecurity{.seed = seed_of(7),
                     .user_password = SecretBytes(user),
                     .owner_password = SecretBytes(owner),
                     .permissions = permissions,
                     .method = method,
                     .encrypt_metadata = encrypt_metadata};
}

const Bytes kId = hex("00112233445566778899aabbccddeeff");

// A /Perms block encrypted under the file key.
Bytes perms_block(const SecretBytes& key, std::string_view block_hex) {
  const std::array<std::uint8_t, 16> zero{};
  return aes_cbc_encrypt(key.view(), zero, hex(block_hex), false);
}

}  // namespace

TEST(Permissions, PermsBlockNarrowsP) {
  const Vector v = r6();
  const SecretBytes key(hex(v.file_key));
  struct Case {
    const char* name;
    std::int32_t p;
    std::string perms;  // encrypted block, or raw bytes when not 16 long
    std::int32_t flags;
  };
  const Case cases[] = {
      {"marker: AND of /P and the block", -3904, to_hex(perms_block(key, "fcffffffffffffff54616462a1b2c3d4")), -3904},
      {"marker: the block takes bits away", -4, to_hex(perms_block(key, "c0f0ffffffffffff46616462a1b2c3d4")), -3904},
      {"no marker: /P", -4, to_hex(perms_block(key, "c0f0ffffffffffff54585858a1b2c3d4")), -4},
      {"damaged block: /P", -4, "00112233445566778899aabbccddeeff", -4},
      {"short /Perms: /P", -4, "0011", -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecurityParams p = v.params;
    p.p = c.p;
    p.perms = hex(c.perms);
    const SecurityHandler h(p, key, std::nullopt, true);
    EXPECT_EQ(effective_permissions(h), (Permissions{6, c.flags, false}));
  }
  // A revision 4 file ignores /Perms.
  SecurityParams p4 = r4().params;
  p4.p = -3904;
  p4.perms = r6().params.perms;
  const SecurityHandler h4(p4, SecretBytes(hex(r4().file_key)), std::nullopt, false);
  EXPECT_EQ(effective_permissions(h4), (Permissions{4, -3904, true}));
}

TEST(Permissions, QpdfRestrictedFileAndRoles) {
  const Vector v = r6_restricted();
  auto user = SecurityHandler::authenticate(v.params, {}, "user");
  ASSERT_TRUE(user);
  EXPECT_EQ(effective_permissions(**user), (Permissions{6, -3392, false}));
  auto owner = SecurityHandler::authenticate(v.params, {}, "owner");
  ASSERT_TRUE(owner);
  EXPECT_EQ(effective_permissions(**owner), (Permissions{6, -3392, true}));
}

TEST(AttachmentsOnly, KeylessHandler) {
  SecurityParams p;
  p.filter = "Standard";
  p.v = 4;
  p.r = 4;
  p.crypt_filters = {{"EmbCF", CryptMethod::AESV2}};
  p.eff = "EmbCF";
  p.p = -3904;
  auto h = SecurityHandler::new_attachments_only(p);
  ASSERT_TRUE(h);
  EXPECT_TRUE((*h)->file_key().empty());
  EXPECT_TRUE((*h)->user_only());
  EXPECT_EQ((*h)->embedded_file_method(), CryptMethod::AESV2);
  EXPECT_EQ(effective_permissions(**h), (Permissions{4, -3904, false}));
  const Bytes data = sarnitex::support::to_bytes("attached");
  EXPECT_EQ(crypt_object_data(**h, CryptMethod::AESV2, 9, 0, data, false), data);

  // R 6 without a key: /Perms is not read.
  SecurityParams p6 = r6().params;
  p6.stm_f = p6.str_f = "Identity";
  p6.eff = "StdCF";
  p6.p = -3904;
  auto h6 = SecurityHandler::new_attachments_only(p6);
  ASSERT_TRUE(h6);
  EXPECT_EQ(effective_permissions(**h6), (Permissions{6, -3904, false}));

  SecurityParams strings = p;
  strings.str_f = "EmbCF";
  EXPECT_FALSE(SecurityHandler::new_attachments_only(strings));
  SecurityParams old = p;
  old.v = 3;
  EXPECT_FALSE(SecurityHandler::new_attachments_only(old));
}

TEST(Create, PermissionFlags) {
  struct Case {
    std::int32_t requested;
    std::int32_t p;
  };
  for (const Case& c : {Case{0, -3904}, Case{-1, -4}, Case{4, -3900}, Case{3, -3904}, Case{0x7FFFFFFF, -4},
                        Case{0x800, -1856}}) {
    auto h = SecurityHandler::create(settings(EncryptionMethod::Aes128, "u", "o", c.requested), kId);
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)->params().p, c.p) << c.requested;
  }
}

TEST(Create, DictionaryValuesPerMethod) {
  struct Case {
    EncryptionMethod method;
    std::int64_t v, r, length;
    std::vector<std::pair<std::string, CryptMethod>> filters;
    std::string stm_f;
    std::size_t key, o, u, oe, perms;
  };
  const Case cases[] = {
      {EncryptionMethod::Rc4_40, 1, 2, 40, {}, "Identity", 5, 32, 32, 0, 0},
      {EncryptionMethod::Rc4_128, 2, 3, 128, {}, "Identity", 16, 32, 32, 0, 0},
      {EncryptionMethod::Aes128, 4, 4, 128, {{"StdCF", CryptMethod::AESV2}}, "StdCF", 16, 32, 32, 0, 0},
      {EncryptionMethod::Aes256, 5, 6, 256, {{"StdCF", CryptMethod::AESV3}}, "StdCF", 32, 48, 48, 32, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    for (bool metadata : {true, false}) {
      auto h = SecurityHandler::create(settings(c.method, "user", "owner", -1, metadata), kId);
      ASSERT_TRUE(h);
      const SecurityParams& p = (*h)->params();
      EXPECT_EQ(p.filter, "Standard");
      EXPECT_EQ(std::tie(p.v, p.r, p.length), std::tie(c.v, c.r, c.length));
      EXPECT_EQ(p.crypt_filters, c.filters);
      EXPECT_EQ(p.stm_f, c.stm_f);
      EXPECT_EQ(p.str_f, c.stm_f);
      EXPECT_TRUE(p.eff.empty());
      // RC4 always encrypts metadata.
      EXPECT_EQ(p.encrypt_metadata, metadata || c.r < 4);
      EXPECT_EQ((*h)->file_key().size(), c.key);
      EXPECT_EQ(p.o.size(), c.o);
      EXPECT_EQ(p.u.size(), c.u);
      EXPECT_EQ(p.oe.size(), c.oe);
      EXPECT_EQ(p.ue.size(), c.oe);
      EXPECT_EQ(p.perms.size(), c.perms);
      EXPECT_FALSE((*h)->user_only());
      EXPECT_EQ((*h)->user_password().has_value(), c.r < 5);
      EXPECT_EQ(effective_permissions(**h), (Permissions{c.r, -4, true}));
    }
  }
}

TEST(Create, NewEncryptionsOpenWithTheirPasswords) {
  for (EncryptionMethod m :
       {EncryptionMethod::Rc4_40, EncryptionMethod::Rc4_128, EncryptionMethod::Aes128, EncryptionMethod::Aes256}) {
    for (bool metadata : {true, false}) {
      SCOPED_TRACE(static_cast<int>(m) * 2 + metadata);
      auto made = SecurityHandler::create(settings(m, "caf\xC3\xA9", "boss", -1, metadata), kId);
      ASSERT_TRUE(made);
      if ((*made)->user_password()) {
        EXPECT_EQ(to_hex((*made)->user_password()->view()), "636166e9");
      }
      auto user = SecurityHandler::authenticate((*made)->params(), kId, "caf\xC3\xA9");
      ASSERT_TRUE(user);
      EXPECT_TRUE((*user)->user_only());
      EXPECT_EQ((*user)->file_key(), (*made)->file_key());
      auto owner = SecurityHandler::authenticate((*made)->params(), kId, "boss");
      ASSERT_TRUE(owner);
      EXPECT_FALSE((*owner)->user_only());
      EXPECT_EQ((*owner)->file_key(), (*made)->file_key());
      EXPECT_FALSE(SecurityHandler::authenticate((*made)->params(), kId, "cafe"));
    }
  }
}

TEST(Create, Aes128WithoutMetadataKeysWithTheExtraBytes) {
  auto h = SecurityHandler::create(settings(EncryptionMethod::Aes128, "user", "owner", -1, false), kId);
  ASSERT_TRUE(h);
  SecurityParams as_if_true = (*h)->params();
  as_if_true.encrypt_metadata = true;
  EXPECT_FALSE(check_user_password(as_if_true, kId, as_bytes("user")));
  EXPECT_TRUE(check_user_password((*h)->params(), kId, as_bytes("user")));
}

TEST(Create, IsDeterministic) {
  for (EncryptionMethod m : {EncryptionMethod::Rc4_128, EncryptionMethod::Aes256}) {
    auto a = SecurityHandler::create(settings(m, "user", "owner"), kId);
    auto b = SecurityHandler::create(settings(m, "user", "owner"), kId);
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)->params(), (*b)->params());
    EXPECT_EQ((*a)->file_key(), (*b)->file_key());
  }
  // Another seed changes every AES-256 value.
  NewSecurity other = settings(EncryptionMethod::Aes256, "user", "owner");
  other.seed = seed_of(8);
  auto a = SecurityHandler::create(settings(EncryptionMethod::Aes256, "user", "owner"), kId);
  auto c = SecurityHandler::create(other, kId);
  ASSERT_TRUE(a && c);
  EXPECT_NE((*a)->params().u, (*c)->params().u);
  EXPECT_NE((*a)->params().o, (*c)->params().o);
  EXPECT_FALSE((*a)->file_key() == (*c)->file_key());
}

TEST(Create, EmptyOwnerPasswordMakesTheUserTheOwner) {
  // For every method, including AES-256 where an empty owner password
  // would authenticate anyone as owner.
  for (EncryptionMethod m :
       {EncryptionMethod::Rc4_40, EncryptionMethod::Rc4_128, EncryptionMethod::Aes128, EncryptionMethod::Aes256}) {
    SCOPED_TRACE(static_cast<int>(m));
    auto h = SecurityHandler::create(settings(m, "secret", ""), kId);
    ASSERT_TRUE(h);
    auto opened = SecurityHandler::authenticate((*h)->params(), kId, "secret");
    ASSERT_TRUE(opened);
    EXPECT_FALSE((*opened)->user_only());
    EXPECT_EQ((*opened)->file_key(), (*h)->file_key());
    for (std::optional<std::string_view> wrong : {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
      auto refused = SecurityHandler::authenticate((*h)->params(), kId, wrong);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), "the password is incorrect");
    }
  }
}

TEST(Authenticate, Aes256AlsoTriesTheUnpreparedPassword) {
  // Values hashed from the UTF-8 bytes as given, as a writer that skips
  // SASLprep makes them: the ligature and the full-width letters are mapped
  // by SASLprep, so only the second try matches.
  const std::string user = "\xEF\xAC\x81le";                       // "ﬁle"
  const std::string owner = "\xEF\xBC\xAF\xEF\xBC\xB7\xEF\xBC\xAE";  // "ＯＷＮ"
  NewSecurity raw = settings(EncryptionMethod::Aes256, "", "");
  auto made = SecurityHandler::create(raw, kId);
  ASSERT_TRUE(made);
  SecurityParams params = (*made)->params();
  const auto seed = seed_of(7);
  detail::Aes256Values v =
      detail::make_aes256_values(seed.bytes(), as_bytes(user), as_bytes(owner), params.p, true);
  params.u = v.u, params.ue = v.ue, params.o = v.o, params.oe = v.oe, params.perms = v.perms;

  auto as_user = SecurityHandler::authenticate(params, kId, user);
  ASSERT_TRUE(as_user);
  EXPECT_TRUE((*as_user)->user_only());
  EXPECT_EQ((*as_user)->file_key(), v.file_key);
  auto as_owner = SecurityHandler::authenticate(params, kId, owner);
  ASSERT_TRUE(as_owner);
  EXPECT_FALSE((*as_owner)->user_only());
  // The prepared forms are other passwords.
  EXPECT_FALSE(SecurityHandler::authenticate(params, kId, "file"));
  EXPECT_FALSE(SecurityHandler::authenticate(params, kId, "OWN"));
}

TEST(Create, RefusesPasswordsThatPdfDocEncodingLoses) {
  const std::string han = "\xE5\xAF\x86\xE7\xA0\x81";
  for (EncryptionMethod m : {EncryptionMethod::Rc4_40, EncryptionMethod::Rc4_128, EncryptionMethod::Aes128}) {
    auto u = SecurityHandler::create(settings(m, han, "owner"), kId);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind(), Error::Kind::PasswordNotEncodable);
    EXPECT_EQ(u.error().message(),
              "the user password has characters that RC4 and AES-128 encryption cannot represent; "
              "use AES-256 or Latin characters only; nothing was changed");
    auto o = SecurityHandler::create(settings(m, "user", "x" + han), kId);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().text(), "owner");
    // The message never carries the password.
    EXPECT_EQ(o.error().message().find("x\xE5"), std::string::npos);
  }
  auto aes256 = SecurityHandler::create(settings(EncryptionMethod::Aes256, han, "owner"), kId);
  ASSERT_TRUE(aes256);
  EXPECT_TRUE(SecurityHandler::authenticate((*aes256)->params(), kId, han));
}

TEST(PreparePassword, Forms) {
  const SecretBytes empty = prepare_password(EncryptionMethod::Rc4_128, "");
  EXPECT_EQ(to_hex(empty.view()), "28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a");
  // A password PDFDocEncoding cannot express at all prepares like the empty one.
  EXPECT_EQ(prepare_password(EncryptionMethod::Aes128, "\xE5\xAF\x86"), empty);
  EXPECT_EQ(prepare_password(EncryptionMethod::Rc4_40, "ab").size(), 32u);
  EXPECT_EQ(to_hex(prepare_password(EncryptionMethod::Aes256, "pass\xC2\xADword").view()),
            to_hex(as_bytes("password")));
  EXPECT_TRUE(prepare_password(EncryptionMethod::Aes256, "").empty());
}

TEST(SeedTest, RandomSeedsDiffer) {
  const Seed a = Seed::random();
  const Seed b = Seed::random();
  EXPECT_FALSE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
}

TEST(Authenticate, KeepsTheAcceptedPasswordInTheFormThatMatched) {
  for (EncryptionMethod m : {EncryptionMethod::Rc4_128, EncryptionMethod::Aes256}) {
    SCOPED_TRACE(static_cast<int>(m));
    auto made = SecurityHandler::create(settings(m, "caf\xC3\xA9", "boss", -1, true), kId);
    ASSERT_TRUE(made);
    auto user = SecurityHandler::authenticate((*made)->params(), kId, "caf\xC3\xA9");
    ASSERT_TRUE(user);
    ASSERT_TRUE((*user)->accepted_password());
    // Revisions 2 to 4 match the PDFDocEncoding form; 5 and 6 the SASLprep (UTF-8) form.
    EXPECT_EQ(to_hex((*user)->accepted_password()->view()),
              m == EncryptionMethod::Aes256 ? "636166c3a9" : "636166e9");
    auto owner = SecurityHandler::authenticate((*made)->params(), kId, "boss");
    ASSERT_TRUE(owner);
    ASSERT_TRUE((*owner)->accepted_password());
    EXPECT_EQ(to_hex((*owner)->accepted_password()->view()), "626f7373");
  }
  // Opened without a password: nothing is kept.
  auto open = SecurityHandler::create(settings(EncryptionMethod::Rc4_128, "", "boss", -1, true), kId);
  ASSERT_TRUE(open);
  auto none = SecurityHandler::authenticate((*open)->params(), kId, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)->accepted_password());
}
