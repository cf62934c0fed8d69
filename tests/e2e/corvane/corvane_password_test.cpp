// Passwords of files that qpdf encrypts, through the library and through
// `pdfprobe --reader corvane`.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>

#include "corvane/crypt_filters.hpp"
#include "corvane/reader.hpp"
#include "corvane/security.hpp"
#include "crypt/security.hpp"
#include "support/log.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::corvane {
namespace {

using testsupport::PdfBuilder;
using testsupport::run_process;
using testsupport::TempDir;

class CorvanePasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 /Secret (hidden text) >>");
    b.xref_table("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
    testsupport::write_file(dir_.file("source.pdf"), b.str());
  }

  // Encrypts the source with qpdf and returns the file's bytes.
  std::string encrypted(const std::string& user, const std::string& owner, std::vector<std::string> method) {
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", user, owner};
    argv.insert(argv.end(), method.begin(), method.end());
    argv.insert(argv.end(), {"--", dir_.file("source.pdf"), dir_.file("out.pdf")});
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return testsupport::read_file(dir_.file("out.pdf"));
  }

  static std::expected<CorvaneDocument, CorvaneError> read(const std::string& bytes,
                                                           std::optional<std::string> password) {
    CorvaneReadOptions options;
    options.password = std::move(password);
    return corvane_read_document(support::as_bytes(bytes), options);
  }

  static std::string secret(const CorvaneDocument& doc) {
    const CorvaneObject* s = doc.objects.at({2, 0}).as_dict()->find("Secret");
    return s && s->as_string() ? s->as_string()->bytes : "<none>";
  }

  TempDir dir_;
};

TEST_F(CorvanePasswordTest, NoPasswordLeavesTheDocumentLocked) {
  const std::string file = encrypted("user", "owner", {"256"});
  support::ScopedCapture capture;
  auto doc = read(file, std::nullopt);
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(doc->objects.size(), 1u);  // the encryption dictionary alone
  EXPECT_TRUE(doc->trailer.contains("Encrypt"));
  EXPECT_FALSE(doc->encryption_state);
  EXPECT_EQ(capture.sink().messages("corvane::reader"),
            (std::vector<std::string>{"PDF is encrypted and requires a password",
                                      "document is locked: no password was given, so its objects were not loaded"}));
  capture.sink().clear();
  // An empty password is a password: checked a second time, and refused.
  EXPECT_EQ(read(file, "").error(), CorvaneError(CorvaneError::Kind::InvalidPassword));
  EXPECT_EQ(capture.sink().messages("corvane::reader"),
            (std::vector<std::string>{"Invalid password provided for encrypted PDF"}));
}

TEST_F(CorvanePasswordTest, EmptyUserPasswordIgnoresTheGivenOne) {
  auto doc = read(encrypted("", "owner", {"128", "--use-aes=y"}), "not the password");
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(secret(*doc), "hidden text");
}

TEST_F(CorvanePasswordTest, LegacyPasswordsArePdfDocEncoded) {
  const std::string thirty_two = "abcdefghijklmnopqrstuvwxyz012345";
  const std::string file = encrypted(thirty_two, "owner", {"128", "--use-aes=n"});
  for (const std::string& pw : {thirty_two + "extra", std::string("abcdefghij\tklmnopqrstuvwxyz012345"),
                                thirty_two + "\xF0\x9F\x98\x80", std::string("owner")}) {
    auto doc = read(file, pw);
    ASSERT_TRUE(doc) << pw << ": " << doc.error().debug();
    EXPECT_EQ(secret(*doc), "hidden text");
  }
  EXPECT_FALSE(read(file, "abcdefghijklmnopqrstuvwxyz01234"));

  // The owner password unlocks the same file key as the user password.
  auto locked = read(file, std::nullopt);
  ASSERT_TRUE(locked);
  auto params = corvane_read_encryption_dict(*locked);
  ASSERT_TRUE(params);
  EXPECT_EQ(*corvane_derive_file_key(*params, *locked, thirty_two), *corvane_derive_file_key(*params, *locked, "owner"));
}

TEST_F(CorvanePasswordTest, ModernPasswordsAndThePermsBlock) {
  // Only the first 127 bytes of a prepared password count.
  const std::string long_password(127, 'p');
  const std::string file = encrypted(long_password, "owner", {"256"});
  for (const std::string& pw : {long_password, long_password + "xyz"}) {
    auto doc = read(file, pw);
    ASSERT_TRUE(doc) << doc.error().debug();
    EXPECT_EQ(secret(*doc), "hidden text");
  }
  auto locked = read(file, std::nullopt);
  ASSERT_TRUE(locked);
  EXPECT_EQ(corvane_authenticate_password(*locked, "pass\x07word").error(),
            CorvaneError::decryption(
                CorvaneDecryptionError::string_prep({CorvaneStringPrepError::Kind::ProhibitedCharacter, U'\u0007'})));
  EXPECT_EQ(read(file, "pass\x07word").error(), CorvaneError(CorvaneError::Kind::InvalidPassword));

  // A P that disagrees with Perms: the user password no longer yields the
  // key, the owner password still does; byte 3 of P is not compared.
  auto params = corvane_read_encryption_dict(*locked);
  ASSERT_TRUE(params);
  CorvaneSecurityParams changed = *params;
  changed.permissions ^= 0x04;
  EXPECT_TRUE(corvane_authenticate_password(*locked, long_password));
  EXPECT_EQ(corvane_derive_file_key(changed, *locked, long_password).error(),
            CorvaneDecryptionError::Kind::IncorrectPassword);
  EXPECT_TRUE(corvane_derive_file_key(changed, *locked, "owner"));
  changed.permissions = params->permissions ^ 0x01000000;
  EXPECT_TRUE(corvane_derive_file_key(changed, *locked, long_password));
}

TEST_F(CorvanePasswordTest, PasswordsAsTheWriterStoredThem) {
  // qpdf stores a password's UTF-8 bytes as given: unprepared at AES-256,
  // and at AES-128 also when PDFDocEncoding cannot hold the characters.
  struct Case {
    std::string user, owner;
    std::vector<std::string> method;
    std::vector<std::string> opening, refused;
  };
  const std::vector<Case> cases = {
      {"\xEF\xAC\x81le", "\xEF\xBC\xAF\xEF\xBC\xB7\xEF\xBC\xAE", {"256"},  // "ﬁle", "ＯＷＮ"
       {"\xEF\xAC\x81le", "\xEF\xBC\xAF\xEF\xBC\xB7\xEF\xBC\xAE"}, {"file", "OWN"}},
      // Hebrew and Latin letters together: SASLprep refuses the text.
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" "abc", "o", {"256"}, {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" "abc", "o"}, {"abc"}},
      {"\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", "o", {"128", "--use-aes=y"},  // "пароль"
       {"\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", "o"}, {"", "x"}},
  };
  for (const Case& c : cases) {
    const std::string file = encrypted(c.user, c.owner, c.method);
    for (const std::string& pw : c.opening) {
      auto doc = read(file, pw);
      ASSERT_TRUE(doc) << pw << ": " << doc.error().debug();
      EXPECT_EQ(secret(*doc), "hidden text");
    }
    for (const std::string& pw : c.refused)
      EXPECT_EQ(read(file, pw).error(), CorvaneError(CorvaneError::Kind::InvalidPassword)) << pw;
  }
}

TEST_F(CorvanePasswordTest, SecurityHandlerName) {
  const std::string file = encrypted("", "owner", {"256"});
  std::string other = file;
  other.replace(other.find("/Standard"), 9, "/Foobar12");
  EXPECT_EQ(read(other, std::nullopt).error(), CorvaneError::unsupported_security_handler("Foobar12"));
  std::string none = file;
  none.replace(none.find("/Filter /Standard"), 17, std::string(17, ' '));
  EXPECT_EQ(read(none, std::nullopt).error(), CorvaneError::dict_key("Filter"));
}

TEST_F(CorvanePasswordTest, RawObjectsOfAnEncryptedFile) {
  // A rebuilt table over qpdf's file plus objects appended by hand; the
  // last one has no endobj (its bytes end five bytes before the end of the
  // file) and a string that does not decrypt (it is kept as it stands).
  std::string file = encrypted("", "owner", {"128", "--use-aes=y"});
  file.replace(file.rfind("startxref"), 9, "startxrex");
  file += "20 0 obj\n21\nendobj\n23 0 obj\n[(tail) 7]\n]xxxx";
  support::ScopedCapture capture;
  auto doc = read(file, std::nullopt);
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(doc->objects.at({20, 0}), CorvaneObject::integer(21));
  EXPECT_EQ(doc->objects.at({23, 0}),
            CorvaneObject::array({CorvaneObject::string("tail"), CorvaneObject::integer(7)}));
  EXPECT_EQ(secret(*doc), "hidden text");
}

// A literal string spelling `bytes` with every form the syntax offers: the
// named escapes for the bytes that have one, octal escapes of one, two and
// three digits, a backslash before an ordinary byte, plain bytes, and line
// continuations after CR LF, LF and CR.
std::string literal(std::string_view bytes) {
  std::string out = "(";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (i % 8 == 7) out += i / 8 % 3 == 0 ? "\\\r\n" : i / 8 % 3 == 1 ? "\\\n" : "\\\r";
    const std::string_view named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : c == '\b' ? "\\b"
                                   : c == '\f' ? "\\f" : c == '(' ? "\\(" : c == ')' ? "\\)" : c == '\\' ? "\\\\" : "";
    if (!named.empty()) {
      out += named;
      continue;
    }
    const bool digit_follows = i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '9';
    const bool escapable = std::string_view("01234567nrtbf").find(static_cast<char>(c)) == std::string_view::npos;
    switch (i % 4) {
      case 0: out += fmt::format("\\{:03o}", c); break;
      case 1: out += digit_follows ? fmt::format("\\{:03o}", c) : fmt::format("\\{:o}", c); break;
      case 2:
        if (escapable) {
          out += '\\';
          out += static_cast<char>(c);
        } else {
          out += fmt::format("\\{:03o}", c);
        }
        break;
      default: out += static_cast<char>(c);
    }
  }
  return out + ")";
}

// An AES file whose encryption dictionary is written directly in the
// trailer, every string of it and of /ID as an escaped literal string.
TEST(CorvaneDirectEncryptTest, LiteralStringsOfADirectDictionary) {
  // Every byte that has a named escape, and bytes that need octal.
  const std::string id("()\\\n\r\t\b\f\x00\xFF\x01" "7a9Z%", 16);
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string probe = testsupport::built_program("tests/tools/pdfprobe");
  testsupport::TempDir dir;

  for (const auto method : {crypt::EncryptionMethod::Aes256, crypt::EncryptionMethod::Aes128}) {
    SCOPED_TRACE(static_cast<int>(method));
    crypt::NewSecurity settings{.seed = crypt::Seed::fixed_for_testing(seed),
                                .user_password = support::SecretBytes(std::string_view("user pw")),
                                .owner_password = support::SecretBytes(std::string_view("owner pw")),
                                .method = method};
    auto handler = crypt::SecurityHandler::create(settings, support::as_bytes(id));
    ASSERT_TRUE(handler);
    const crypt::SecurityParams& p = (*handler)->params();
    const bool aes256 = method == crypt::EncryptionMethod::Aes256;
    const Bytes secret =
        crypt::crypt_object_data(**handler, aes256 ? crypt::CryptMethod::AESV3 : crypt::CryptMethod::AESV2, 2, 0,
                                 support::as_bytes(std::string_view("hidden text")), true);
    const auto lit = [](const Bytes& b) { return literal(support::as_chars(b)); };

    std::string encrypt = fmt::format(
        "<< /Filter /Standard /V {} /R {} /Length {} /CF << /StdCF << /Length {} /AuthEvent /DocOpen /CFM /{} >> >> "
        "/StmF /StdCF /StrF /StdCF /P {} /O {} /U {}",
        p.v, p.r, p.length, aes256 ? 32 : 16, aes256 ? "AESV3" : "AESV2", p.p, lit(p.o), lit(p.u));
    if (aes256) encrypt += fmt::format(" /OE {} /UE {} /Perms {}", lit(p.oe), lit(p.ue), lit(p.perms));
    encrypt += " >>";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 /Secret " + lit(secret) + " >>");
    b.xref_table(fmt::format("/Root 1 0 R /ID [{0} {0}] /Encrypt {1}", literal(id), encrypt));

    // The values come back byte for byte.
    auto locked = corvane_read_document(support::as_bytes(b.str()));
    ASSERT_TRUE(locked) << locked.error().debug();
    auto params = corvane_read_encryption_dict(*locked);
    ASSERT_TRUE(params) << params.error().debug();
    EXPECT_EQ(params->owner_value, Bytes(p.o.begin(), p.o.begin() + (aes256 ? 48 : 32)));
    EXPECT_EQ(params->user_value, Bytes(p.u.begin(), p.u.begin() + (aes256 ? 48 : 32)));
    EXPECT_EQ(params->owner_encrypted_key, p.oe);
    EXPECT_EQ(params->user_encrypted_key, p.ue);
    EXPECT_EQ(params->permissions_block, p.perms);
    EXPECT_EQ(locked->trailer.find("ID")->as_array()->at(1).as_string()->bytes, id);

    for (const char* password : {"user pw", "owner pw"}) {
      CorvaneReadOptions options;
      options.password = password;
      auto doc = corvane_read_document(support::as_bytes(b.str()), options);
      ASSERT_TRUE(doc) << password << ": " << doc.error().debug();
      EXPECT_EQ(doc->objects.at({2, 0}).as_dict()->find("Secret")->as_string()->bytes, "hidden text");
      EXPECT_FALSE(doc->trailer.contains("Encrypt"));
    }
    CorvaneReadOptions wrong;
    wrong.password = "other";
    EXPECT_EQ(corvane_read_document(support::as_bytes(b.str()), wrong).error(),
              CorvaneError(CorvaneError::Kind::InvalidPassword));

    const std::string file = dir.file("direct.pdf");
    testsupport::write_file(file, b.str());
    auto opened = run_process({probe, file, "--reader", "corvane", "--password", "user pw"});
    EXPECT_EQ(opened.status, 0) << opened.out << opened.err;
    EXPECT_EQ(opened.out, "{\"objects\": 2, \"version\": \"1.7\", \"warnings\": []}\n");
  }
}

// ---- pdfprobe ------------------------------------------------------------------------

TEST_F(CorvanePasswordTest, ProbeReportsObjectsWarningsAndErrors) {
  const std::string probe = testsupport::built_program("tests/tools/pdfprobe");
  const std::string file = dir_.file("locked.pdf");
  testsupport::write_file(file, encrypted("user", "owner", {"128", "--use-aes=y"}));

  auto open = run_process({probe, file, "--reader", "corvane", "--password", "user"});
  EXPECT_EQ(open.status, 0) << open.err;
  EXPECT_EQ(open.out, "{\"objects\": 2, \"version\": \"1.7\", \"warnings\": []}\n");

  auto locked = run_process({probe, file, "--reader", "corvane"});
  EXPECT_EQ(locked.status, 0);
  EXPECT_EQ(locked.out,
            "{\"objects\": 1, \"version\": \"1.7\", \"warnings\": [\"PDF is encrypted and requires a password\", "
            "\"document is locked: no password was given, so its objects were not loaded\"]}\n");

  auto wrong = run_process({probe, file, "--reader", "corvane", "--password", "nope", "--workers", "1"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out,
            "{\"error\": \"invalid password for encrypted PDF\", \"warnings\": [\"Invalid password provided for "
            "encrypted PDF\"]}\n");

  // A damaged chain read through the rebuild.
  PdfBuilder b = PdfBuilder::minimal();
  std::string damaged = b.str() + std::string(600, '\n');
  testsupport::write_file(dir_.file("damaged.pdf"), damaged);
  auto rebuilt = run_process({probe, dir_.file("damaged.pdf"), "--reader", "corvane"});
  EXPECT_EQ(rebuilt.status, 0);
  EXPECT_EQ(rebuilt.out,
            "{\"objects\": 4, \"version\": \"1.7\", \"warnings\": [\"reconstructed cross-reference table with 4 "
            "objects by scanning for indirect objects\", \"cross-reference resolution failed (failed parsing cross "
            "reference table); recovered by scanning for indirect objects\"]}\n");

  testsupport::write_file(dir_.file("garbage.pdf"), "not a pdf");
  auto garbage = run_process({probe, dir_.file("garbage.pdf"), "--reader", "corvane"});
  EXPECT_EQ(garbage.status, 1);
  EXPECT_EQ(garbage.out, "{\"error\": \"couldn't parse input\", \"warnings\": []}\n");
}

}  // namespace
}  // namespace sarnitex::corvane
