// Revisions 5 and 6: SASLprep, the password hash and the password checks.
#include <gtest/gtest.h>

#include "crypt/security.hpp"
#include "crypt/test_vectors.hpp"

using namespace sarnitex::crypt;
using namespace sarnitex::crypt::testing;
using sarnitex::support::as_bytes;

namespace {
std::string str(const SecretBytes& b) { return std::string(sarnitex::support::as_chars(b.view())); }

std::array<std::uint8_t, kSeedSize> counting_seed() {
  std::array<std::uint8_t, kSeedSize> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}
}  // namespace

TEST(Saslprep, MapsRefusesAndCuts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ASCII unchanged", "Pass word", "Pass word"},
      {"soft hyphen maps to nothing", "pass\xC2\xADword", "password"},
      {"no-break space maps to a space", "a\xC2\xA0" "b", "a b"},
      {"NFKC: ligature fi becomes f i", "\xEF\xAC\x81x", "fix"},
      {"a control character is refused: raw bytes", "a\x07\xC2\xAD", "a\x07\xC2\xAD"},
      {"ill-formed UTF-8 is refused: raw bytes", "a\xFF\xC2\xAD", "a\xFF\xC2\xAD"},
      {"cut at 127 bytes", std::string(200, 'k'), std::string(127, 'k')},
      // A two-byte character across the cut is split.
      {"cut splits a character", std::string(126, 'k') + "\xC3\xA9", std::string(126, 'k') + "\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(str(saslprep_password(c.in)), c.out);
  }
}

TEST(HashR6, ChecksMatchQpdfFiles) {
  for (const Vector& v : {r5(), r6(), r6_restricted()}) {
    SCOPED_TRACE(v.name);
    for (const auto& [password, owner] : {std::pair{"user", false}, std::pair{"owner", true}}) {
      auto key = check_password_r6(v.params, as_bytes(password), owner);
      ASSERT_TRUE(key);
      ASSERT_TRUE(*key);
      EXPECT_EQ(to_hex((*key)->view()), v.file_key);
      // The other role's check does not accept it.
      auto other = check_password_r6(v.params, as_bytes(password), !owner);
      ASSERT_TRUE(other);
      EXPECT_FALSE(*other);
    }
  }
}

TEST(HashR6, Revision5IsOneSha256) {
  // SHA-256("user" || validation salt of /U) is the first 32 bytes of /U.
  const Vector v = r5();
  const ByteView u(v.params.u);
  const SecretBytes h = hash_r6(5, as_bytes("user"), u.subspan(32, 8), {});
  EXPECT_TRUE(std::equal(h.view().begin(), h.view().end(), u.begin()));
  // Revision 6 over the same input differs.
  EXPECT_FALSE(hash_r6(6, as_bytes("user"), u.subspan(32, 8), {}) == h);
}

TEST(HashR6, MalformedSizes) {
  // /U of 47 bytes fails first, whatever the password.
  SecurityParams p = r6().params;
  p.u.resize(47);
  for (const char* pw : {"user", "wrong"}) {
    auto r = check_password_r6(p, as_bytes(pw), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "malformed encryption dictionary: /O and /U must be 48 bytes for R5/R6");
  }
  p = r6().params;
  p.o.resize(20);
  EXPECT_FALSE(check_password_r6(p, as_bytes("user"), false));

  // A short /UE matters only once the password matched.
  p = r6().params;
  p.ue.resize(16);
  auto bad = check_password_r6(p, as_bytes("user"), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "malformed encryption dictionary: /OE or /UE must be 32 bytes");
  auto wrong = check_password_r6(p, as_bytes("nope"), false);
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(*wrong);

  // authenticate reports the error rather than trying the user check.
  p = r6().params;
  p.oe.clear();
  auto h = SecurityHandler::authenticate(p, {}, "owner");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), Error::Kind::Malformed);
  EXPECT_TRUE(SecurityHandler::authenticate(p, {}, "user"));
}

TEST(AuthenticateR6, Roles) {
  for (const Vector& v : {r5(), r6()}) {
    SCOPED_TRACE(v.name);
    auto user = SecurityHandler::authenticate(v.params, kFileId, "user");
    ASSERT_TRUE(user);
    EXPECT_TRUE((*user)->user_only());
    EXPECT_FALSE((*user)->user_password());
    EXPECT_EQ(to_hex((*user)->file_key().view()), v.file_key);
    auto owner = SecurityHandler::authenticate(v.params, kFileId, "owner");
    ASSERT_TRUE(owner);
    EXPECT_FALSE((*owner)->user_only());
    EXPECT_FALSE((*owner)->user_password());
    for (std::optional<std::string_view> wrong : {std::optional<std::string_view>("Owner"),
                                                  std::optional<std::string_view>()}) {
      auto r = SecurityHandler::authenticate(v.params, kFileId, wrong);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::Kind::IncorrectPassword);
    }
  }
}

TEST(AuthenticateR6, PreparedPasswords) {
  // The file is made with a password SASLprep maps; typed with or without
  // the soft hyphen it opens.
  NewSecurity s{.seed = Seed::fixed_for_testing(counting_seed()),
                .user_password = SecretBytes(std::string_view("pass\xC2\xADword")),
                .owner_password = SecretBytes(std::string_view(std::string(127, 'o'))),
                .permissions = -1,
                .method = EncryptionMethod::Aes256};
  auto made = SecurityHandler::create(s, {});
  ASSERT_TRUE(made);
  const SecurityParams& p = (*made)->params();
  for (const char* pw : {"password", "pass\xC2\xADword"}) {
    auto h = SecurityHandler::authenticate(p, {}, pw);
    ASSERT_TRUE(h) << pw;
    EXPECT_TRUE((*h)->user_only());
  }
  // A password longer than 127 bytes matches one made from its first 127.
  auto owner = SecurityHandler::authenticate(p, {}, std::string(140, 'o'));
  ASSERT_TRUE(owner);
  EXPECT_FALSE((*owner)->user_only());
  EXPECT_EQ((*owner)->file_key(), (*made)->file_key());
}

TEST(AuthenticateR6, EmptyPasswordsGiveOwnerRights) {
  NewSecurity s{.seed = Seed::fixed_for_testing(counting_seed()),
                .user_password = {},
                .owner_password = {},
                .method = EncryptionMethod::Aes256};
  auto made = SecurityHandler::create(s, {});
  ASSERT_TRUE(made);
  auto h = SecurityHandler::authenticate((*made)->params(), {}, std::nullopt);
  ASSERT_TRUE(h);
  EXPECT_FALSE((*h)->user_only());
}

TEST(DeriveLabeledBytes, KnownAnswerAndLength) {
  // SHA-256 of the seed 00..1F, "id" and four zero bytes.
  const auto seed = counting_seed();
  EXPECT_EQ(to_hex(derive_labeled_bytes(seed, "id", 16).view()), "f3534bfd73d6ee8eb7096be87cb38dd1");
  EXPECT_EQ(to_hex(derive_labeled_bytes(seed, "id", 32).view()),
            "f3534bfd73d6ee8eb7096be87cb38dd16953051b8e79fe5969d58348f939944b");
  EXPECT_EQ(derive_labeled_bytes(seed, "id", 100).size(), 32u);
  EXPECT_FALSE(derive_labeled_bytes(seed, "salts", 32) == derive_labeled_bytes(seed, "file key", 32));
}
