#pragma once
// Hex helpers and known encryption dictionaries for the crypt tests. The
// dictionaries were made by qpdf from one small file (user password "user",
// owner password "owner", permissions -4), with the file key qpdf reports.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypt/security.hpp"

namespace sarnitex::crypt::testing {

inline Bytes hex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  return out;
}

inline std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline const Bytes kFileId = hex("cc0b518c21d712daa3c9fb97c427e06b");

struct Vector {
  const char* name;
  SecurityParams params;
  std::string file_key;  // hex
};

inline SecurityParams legacy(std::int64_t v, std::int64_t r, std::int64_t length, std::string_view o,
                             std::string_view u) {
  SecurityParams p;
  p.filter = "Standard";
  p.v = v;
  p.r = r;
  p.length = length;
  p.o = hex(o);
  p.u = hex(u);
  p.p = -4;
  return p;
}

inline SecurityParams with_filter(SecurityParams p, CryptMethod method) {
  p.crypt_filters = {{"StdCF", method}};
  p.stm_f = p.str_f = "StdCF";
  return p;
}

inline SecurityParams aes256(std::int64_t r, std::string_view o, std::string_view oe, std::string_view u,
                             std::string_view ue, std::string_view perms, std::int32_t p) {
  SecurityParams s = with_filter(legacy(5, r, 256, o, u), CryptMethod::AESV3);
  s.oe = hex(oe);
  s.ue = hex(ue);
  s.perms = hex(perms);
  s.p = p;
  return s;
}

inline Vector r2() {
  return {"R2 RC4-40",
          legacy(1, 2, 40, "94e8094419662a774442fb072e3d9f19e9d130ec09a4d0061e78fe920f7ab62f",
                 "49e71fb3973d067d76c6dbd2be93bdbdd93443629848e9ea0fe43989460480de"),
          "e580080f54"};
}
inline Vector r3() {
  return {"R3 RC4-128",
          legacy(2, 3, 128, "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
                 "737f138d23acf8d712879f03453848fa0122456a91bae5134273a6db134c87c4"),
          "9ae8ccac091b8da4deb607fee7ee2c2b"};
}
inline Vector r4() {
  return {"R4 AES-128",
          with_filter(legacy(4, 4, 128, "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
                             "737f138d23acf8d712879f03453848fa0122456a91bae5134273a6db134c87c4"),
                      CryptMethod::AESV2),
          "9ae8ccac091b8da4deb607fee7ee2c2b"};
}
// R 4 with /EncryptMetadata false: FF FF FF FF is part of the key.
inline Vector r4_clear_metadata() {
  Vector v{"R4 AES-128 cleartext metadata",
           with_filter(legacy(4, 4, 128, "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
                              "9ae7327da0e316f68b45f5f063302f790122456a91bae5134273a6db134c87c4"),
                       CryptMethod::AESV2),
           "d26733556b1d68783924d6fbec14d6de"};
  v.params.encrypt_metadata = false;
  return v;
}
inline Vector r5() {
  return {"R5 AES-256",
          aes256(5,
                 "eb9dba720e78ab173ea0d815770e81c95a0412137323c1329e1c2d4caef9e10f2dadea219779eff49ef9e4834ca38984",
                 "6a3e8042f7ebac498867623ce7719e7076bad0523ac14be974ddc4e80367a8bd",
                 "b1858e476f46234221d5c4bd6fa6547dac7e9bb6a3f42f2b91d873f1670662a6ff50dde408400a6445fa972a9bc01e60",
                 "53670e553894416738d05faed4b59959add2f7403178ed7f2808db4e63b1c3fb",
                 "4d65b85681e4eae4148a1600f8306657", -4),
          "da30bff17e7c996d99e2e41b065b982ef4714276a761dc51f85b6c67da011e8c"};
}
inline Vector r6() {
  return {"R6 AES-256",
          aes256(6,
                 "01b806ba9b80e32c16d5e5ddba0a8d31455af90560b1c2df5c5fc296da5cbdebd37471e8cd59c9d887d19d70422c92ad",
                 "d332f9f9180935752146596cbf1dc1c8baaa4d6f6b6cb580ac4cbdfb2e8d2f99",
                 "eaa37048ff7788086f517fcbac1adc3c4c6e342b3851edd6e6482602eca7bb994a9db5d09b24cba28e5514676e29a8a5",
                 "fec8439153fb0dcf115db13fa72fd30e51ab0bcfb4dcd8034c43d4337a21cde7",
                 "8dc51b43db6743cb16371537ef5f8413", -4),
          "0e3c050e8587cb3158dcf6426f4460e411df732b375c8362cfe590c01623a65a"};
}
// R 6 with printing, changing and extracting refused (qpdf wrote /P -3392).
inline Vector r6_restricted() {
  return {"R6 AES-256 restricted",
          aes256(6,
                 "f281ff3df3ef583e5ec9ae9d349fa0097cc344f8acc75cc5a216d3be79d41da94c121128f72a2c4d78ca23b0b1cbee74",
                 "25545b0c38dc1acedf399c617cb756ac0ad8b4a967d25a9e7b1c2d3dc4e8dcaa",
                 "3508a53436a82e697f93994f9cbaa4fa4fb9becc5ae32c68c5befdf6c3bf0d0e28f3ed32d8fee9a2306be1f16d2f17d7",
                 "33922dabf05fbd51de450ee39c46c03f9346ea3210a55266ae8c4e32af74ec96",
                 "bd5d19468e3f26e329de80e5a7e26dc5", -3392),
          "5a40052487d69163af7b64272066fe1c693eeb5ebfa9ad2ffb0b81c7a499f53a"};
}

}  // namespace sarnitex::crypt::testing
