// Revisions 2 to 4: keys, U values, password checks and PDFDocEncoding.
#include <gtest/gtest.h>

#include <set>

#include "crypt/security.hpp"
#include "crypt/test_vectors.hpp"

using namespace sarnitex::crypt;
using namespace sarnitex::crypt::testing;
using sarnitex::support::as_bytes;

namespace {
std::string key_hex(const SecretBytes& key) { return to_hex(key.view()); }
}  // namespace

TEST(PdfDocEncoding, EveryByteHasExactlyOneCodePoint) {
  // Walking all of Unicode must reach each byte but 9F (undefined in
  // PDFDocEncoding) exactly once: the gap table neither repeats a byte nor
  // leaves one out.
  std::set<std::uint8_t> seen;
  std::size_t mapped = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (auto b = pdfdoc_byte(cp)) {
      ++mapped;
      seen.insert(*b);
    }
  }
  EXPECT_EQ(mapped, 255u);
  EXPECT_EQ(seen.size(), 255u);
  EXPECT_FALSE(seen.contains(0x9F));

  struct Case {
    char32_t cp;
    std::optional<std::uint8_t> byte;
  };
  for (const Case& c : {Case{U'A', 0x41}, Case{0xE9, 0xE9}, Case{0x17, 0x17}, Case{0x18, std::nullopt},
                        Case{0x80, std::nullopt}, Case{0xA0, std::nullopt}, Case{0xA1, 0xA1},
                        Case{0x20AC, 0xA0}, Case{0x2022, 0x80}, Case{0x02D8, 0x18}, Case{0x017E, 0x9E},
                        Case{0x5BC6, std::nullopt}}) {
    EXPECT_EQ(pdfdoc_byte(c.cp), c.byte) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(PdfDocEncoding, Passwords) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // hex
  };
  const Case cases[] = {
      {"latin-1 letters are single bytes", "caf\xC3\xA9", "636166e9"},
      {"euro sign is A0", "\xE2\x82\xAC" "5", "a035"},
      {"characters without a byte are skipped", "a\xE5\xAF\x86" "b", "6162"},
      {"only such characters give nothing", "\xE5\xAF\x86\xE7\xA0\x81", ""},
      {"ill-formed bytes are skipped", "a\xFF\xC3" "b", "6162"},
      {"cut after 32 bytes", std::string(40, 'x'), to_hex(Bytes(32, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_hex(pdfdoc_password(c.text)), c.expected);
  }
}

TEST(Legacy, FileKeysAndUValuesMatchQpdfFiles) {
  for (const Vector& v : {r2(), r3(), r4(), r4_clear_metadata()}) {
    SCOPED_TRACE(v.name);
    const SecretBytes key = compute_file_key(v.params, kFileId, as_bytes("user"));
    EXPECT_EQ(key_hex(key), v.file_key);
    const Bytes u = compute_u_value(v.params.r, kFileId, key.view());
    ASSERT_EQ(u.size(), 32u);
    const std::size_t compared = v.params.r == 2 ? 32 : 16;
    EXPECT_TRUE(std::equal(u.begin(), u.begin() + compared, v.params.u.begin()));
    if (v.params.r >= 3) {
      EXPECT_EQ(Bytes(u.begin() + 16, u.end()), Bytes(16, 0));
    }
    EXPECT_TRUE(check_user_password(v.params, kFileId, as_bytes("user")));
    EXPECT_FALSE(check_user_password(v.params, kFileId, as_bytes("owner")));
  }
}

TEST(Legacy, KeyLength) {
  struct Case {
    std::int64_t r;
    std::int64_t length;
    std::size_t bytes;
  };
  for (const Case& c : {Case{2, 128, 5}, Case{3, 0, 5}, Case{3, -64, 5}, Case{3, 40, 5}, Case{3, 47, 5},
                        Case{3, 127, 15}, Case{3, 128, 16}, Case{4, 256, 16}}) {
    SecurityParams p;
    p.r = c.r;
    p.length = c.length;
    EXPECT_EQ(compute_file_key(p, {}, {}).size(), c.bytes) << c.r << " " << c.length;
    EXPECT_EQ(owner_key(c.r, c.length, {}).size(), c.bytes) << c.r << " " << c.length;
  }
}

TEST(Legacy, AuthenticateUserOwnerAndWrongPasswords) {
  for (const Vector& v : {r2(), r3(), r4(), r4_clear_metadata()}) {
    SCOPED_TRACE(v.name);
    auto user = SecurityHandler::authenticate(v.params, kFileId, "user");
    ASSERT_TRUE(user);
    EXPECT_TRUE((*user)->user_only());
    EXPECT_FALSE((*user)->user_password());
    EXPECT_EQ(key_hex((*user)->file_key()), v.file_key);
    EXPECT_EQ((*user)->params(), v.params);

    auto owner = SecurityHandler::authenticate(v.params, kFileId, "owner");
    ASSERT_TRUE(owner);
    EXPECT_FALSE((*owner)->user_only());
    ASSERT_TRUE((*owner)->user_password());
    EXPECT_EQ(to_hex((*owner)->user_password()->view()), to_hex(as_bytes("user")));
    EXPECT_EQ(key_hex((*owner)->file_key()), v.file_key);

    for (std::optional<std::string_view> wrong : {std::optional<std::string_view>("User"),
                                                  std::optional<std::string_view>(""),
                                                  std::optional<std::string_view>()}) {
      auto r = SecurityHandler::authenticate(v.params, kFileId, wrong);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::Kind::IncorrectPassword);
      EXPECT_EQ(r.error().message(), "the password is incorrect");
    }
  }
}

TEST(Legacy, PdfDocEncodedPasswordFromAnotherWriter) {
  // qpdf keyed this file with "café€" as the PDFDocEncoding bytes 63 61 66 E9 A0.
  const SecurityParams p = legacy(2, 3, 128, "680b330fe64788eb289b26632e89cdec49368c9a9d36ca3ebd6fefe7aa1784db",
                                  "7e41694057d11d4eaf5bca4b04a5042f0122456a91bae5134273a6db134c87c4");
  auto h = SecurityHandler::authenticate(p, kFileId, "caf\xC3\xA9\xE2\x82\xAC");
  ASSERT_TRUE(h);
  EXPECT_TRUE((*h)->user_only());
  EXPECT_EQ(key_hex((*h)->file_key()), "687a9afac1e94304bb1b040f1788a2b2");
  auto owner = SecurityHandler::authenticate(p, kFileId, "x");
  ASSERT_TRUE(owner);
  EXPECT_EQ(to_hex((*owner)->user_password()->view()), "636166e9a0");
}

TEST(Legacy, OwnerWithUtf8PasswordIsNotDemotedByAnEmptyUserPassword) {
  // Empty user password; owner password the UTF-8 bytes of a password that
  // PDFDocEncoding cannot hold. Its PDFDocEncoding form is empty and opens
  // as the user; the owner check of the UTF-8 candidate must win.
  const SecurityParams p = legacy(2, 3, 128, "b025385f82bd32bf1046cb9f554fc9f3093794a2a2605b1625e1df452d1d72de",
                                  "02ac94ddb44c12b1d6a88943f451a0e10122456a91bae5134273a6db134c87c4");
  auto h = SecurityHandler::authenticate(p, kFileId, "\xE5\xAF\x86\xE7\xA0\x81");
  ASSERT_TRUE(h);
  EXPECT_FALSE((*h)->user_only());
  EXPECT_EQ(key_hex((*h)->file_key()), "5f06275e5cd8c5ada51bbc3995caf23e");
  ASSERT_TRUE((*h)->user_password());
  EXPECT_TRUE((*h)->user_password()->empty());
  // Without a password the empty user password opens it with user rights.
  auto none = SecurityHandler::authenticate(p, kFileId, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)->user_only());
}

TEST(Legacy, EncryptMetadataFalseOpensWithOrWithoutTheExtraBytes) {
  // Written without FF FF FF FF in the key, but /EncryptMetadata false.
  Vector v = r4();
  v.params.encrypt_metadata = false;
  EXPECT_FALSE(check_user_password(v.params, kFileId, as_bytes("user")));
  auto key = check_user_password_tolerant(v.params, kFileId, as_bytes("user"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key_hex(*key), v.file_key);
  auto h = SecurityHandler::authenticate(v.params, kFileId, "owner");
  ASSERT_TRUE(h);
  EXPECT_FALSE((*h)->params().encrypt_metadata);  // params stay as read
  // The tolerance is for R 4 and later only.
  Vector r3v = r3();
  r3v.params.encrypt_metadata = false;
  EXPECT_TRUE(check_user_password_tolerant(r3v.params, kFileId, as_bytes("user")));
}

TEST(Legacy, ShortUValues) {
  Vector v = r3();
  v.params.u.resize(16);
  EXPECT_TRUE(SecurityHandler::authenticate(v.params, kFileId, "user"));
  v.params.u.resize(10);
  EXPECT_FALSE(SecurityHandler::authenticate(v.params, kFileId, "user"));
  // R 2 compares all 32 bytes.
  Vector v2 = r2();
  v2.params.u.resize(31);
  EXPECT_FALSE(check_user_password(v2.params, kFileId, as_bytes("user")));
  // A short /O is used as it is: no crash, simply no owner match.
  Vector o = r3();
  o.params.o.resize(7);
  auto h = SecurityHandler::authenticate(o.params, kFileId, "owner");
  EXPECT_FALSE(h);
}

TEST(Authenticate, UnsupportedHandlersAndRevisions) {
  struct Case {
    std::string filter;
    std::int64_t r;
    std::string message;
  };
  const Case cases[] = {
      {"Adobe.PubSec", 4, "unsupported security handler: /Filter /Adobe.PubSec"},
      {"Bad\xFFName", 4, "unsupported security handler: /Filter /Bad\xEF\xBF\xBDName"},
      {"Standard", 7, "unsupported security handler: revision 7"},
      {"", 1, "unsupported security handler: revision 1"},
      {"Standard", -3, "unsupported security handler: revision -3"},
  };
  for (const Case& c : cases) {
    SecurityParams p = r3().params;
    p.filter = c.filter;
    p.r = c.r;
    auto h = SecurityHandler::authenticate(p, kFileId, "user");
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), Error::Kind::Unsupported);
    EXPECT_EQ(h.error().message(), c.message);
  }
  // No /Filter at all counts as Standard.
  SecurityParams p = r3().params;
  p.filter.clear();
  EXPECT_TRUE(SecurityHandler::authenticate(p, kFileId, "user"));
}
