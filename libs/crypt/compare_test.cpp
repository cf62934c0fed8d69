// Same security settings: every compared field, and the key.
#include <gtest/gtest.h>

#include "crypt/compare.hpp"

using namespace sarnitex::crypt;

namespace {

NewSecurity settings(std::uint8_t seed_fill, EncryptionMethod method, std::int32_t permissions = -1,
                     bool encrypt_metadata = true, std::string_view user = "u") {
  std::array<std::uint8_t, kSeedSize> s{};
  s.fill(seed_fill);
  return NewSecurity{.seed = Seed::fixed_for_testing(s),
                     .user_password = SecretBytes(user),
                     .owner_password = SecretBytes(std::string_view("o")),
                     .permissions = permissions,
                     .method = method,
                     .encrypt_metadata = encrypt_metadata};
}

SecurityHandlerPtr make(const NewSecurity& s, std::string_view id = "0123456789abcdef") {
  auto h = SecurityHandler::create(s, sarnitex::support::as_bytes(id));
  EXPECT_TRUE(h);
  return *h;
}

}  // namespace

TEST(SameSecuritySettings, ComparesEverySettingAndTheKey) {
  const auto base = make(settings(1, EncryptionMethod::Aes256));
  EXPECT_TRUE(same_security_settings(*base, *base));
  // Another user password leaves the AES-256 key (drawn from the seed) alone.
  EXPECT_TRUE(same_security_settings(*base, *make(settings(1, EncryptionMethod::Aes256, -1, true, "other"))));

  struct Case {
    const char* what;
    NewSecurity other;
  };
  const Case cases[] = {
      {"file key", settings(2, EncryptionMethod::Aes256)},
      {"permissions", settings(1, EncryptionMethod::Aes256, -1 & ~16)},
      {"metadata", settings(1, EncryptionMethod::Aes256, -1, false)},
      {"method and revision", settings(1, EncryptionMethod::Aes128)},
  };
  for (const Case& c : cases) EXPECT_FALSE(same_security_settings(*base, *make(c.other))) << c.what;

  // RC4 keys come from the file identifier: another identifier, another key.
  const auto rc4 = make(settings(1, EncryptionMethod::Rc4_128));
  EXPECT_TRUE(same_security_settings(*rc4, *make(settings(1, EncryptionMethod::Rc4_128))));
  EXPECT_FALSE(same_security_settings(*rc4, *make(settings(1, EncryptionMethod::Rc4_128), "fedcba9876543210")));
}
