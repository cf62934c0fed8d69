#include "maldrin_syntax/security.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypt/cipher.hpp"
#include "crypt/security.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using support::Bytes;
using support::ByteView;
using testsupport::PdfBuilder;

constexpr std::string_view kId = "0123456789abcdef";

std::string hex(ByteView b) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s = "<";
  for (std::uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s + ">";
}

std::string text(ByteView b) { return std::string(support::as_chars(b)); }

// An encryption made by the crypt library, written as an Encrypt
// dictionary, with its objects encrypted the same way.
struct Encryption {
  crypt::SecurityHandlerPtr handler;
  crypt::CryptMethod method = crypt::CryptMethod::V2;
  std::string extra;  // more entries for the dictionary
  std::optional<std::int64_t> revision;

  std::string dictionary() const {
    const crypt::SecurityParams& p = handler->params();
    std::string d = "<< /Filter /Standard /V " + std::to_string(p.v) + " /R " + std::to_string(revision.value_or(p.r)) +
                    " /Length " + std::to_string(p.length) + " /O " + hex(p.o) + " /U " + hex(p.u) + " /P " +
                    std::to_string(p.p);
    if (!p.oe.empty()) d += " /OE " + hex(p.oe) + " /UE " + hex(p.ue) + " /Perms " + hex(p.perms);
    if (p.v >= 4) {
      d += std::string(" /CF << /StdCF << /CFM /") + (method == crypt::CryptMethod::AESV3 ? "AESV3" : "AESV2") +
           " /AuthEvent /DocOpen >> >> /StmF /StdCF /StrF /StdCF";
    }
    return d + " " + extra + " >>";
  }
  std::string encrypt(std::uint32_t number, std::string_view plain) const {
    const Bytes b = crypt::crypt_object_data(*handler, method, number, 0, support::as_bytes(plain), true);
    return text(b);
  }
};

Encryption make(crypt::EncryptionMethod method, std::string_view user, std::string_view owner) {
  crypt::NewSecurity s;
  s.seed = crypt::Seed::fixed_for_testing(std::span<const std::uint8_t, 32>(
      reinterpret_cast<const std::uint8_t*>("seed seed seed seed seed seed 32"), 32));
  s.user_password = support::SecretBytes(user);
  s.owner_password = support::SecretBytes(owner);
  s.method = method;
  Encryption e;
  e.handler = *crypt::SecurityHandler::create(s, support::as_bytes(kId));
  e.method = method == crypt::EncryptionMethod::Aes128   ? crypt::CryptMethod::AESV2
             : method == crypt::EncryptionMethod::Aes256 ? crypt::CryptMethod::AESV3
                                                         : crypt::CryptMethod::V2;
  return e;
}

// A one-page file: its content stream and its title encrypted.
std::string file_with(const Encryption& e, std::string_view content = "0 0 10 10 re f",
                      std::string_view title = "A secret title") {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
  b.stream(4, "", e.encrypt(4, content));
  b.object(5, "<< /Title " + hex(support::as_bytes(e.encrypt(5, title))) + " >>");
  b.object(6, e.dictionary());
  b.xref_table("/Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [" + hex(support::as_bytes(kId)) + " <00>]");
  return b.str();
}

std::expected<SyntaxLoaded, SyntaxLoadFailure> load(const std::string& bytes, std::string_view password) {
  return maldrin_load_document(support::SharedBytes(support::to_bytes(bytes)), support::as_bytes(password));
}

std::string content_of(const SyntaxDocument& doc) {
  auto list = maldrin_page_list(doc);
  if (!list) return "<no pages>";
  PageContentReader reader = maldrin_page_content_data(list->pages[0].dict);
  Bytes out;
  while (reader.read(out, 1024) > 0) {
  }
  return text(out);
}

std::string title_of(const SyntaxDocument& doc) {
  const auto& title = doc.fields().info->title;
  return title ? text(*title) : "<none>";
}

std::optional<PdfLoadError> error_of(const std::expected<SyntaxLoaded, SyntaxLoadFailure>& r) {
  return r ? std::nullopt : r.error().error;
}

TEST(SecurityHandler, EveryRevisionWithTheUserAndTheOwnerPassword) {
  for (auto method : {crypt::EncryptionMethod::Rc4_40, crypt::EncryptionMethod::Rc4_128,
                      crypt::EncryptionMethod::Aes128, crypt::EncryptionMethod::Aes256}) {
    const Encryption e = make(method, "user", "owner");
    const std::string file = file_with(e);
    for (std::string_view password : {"user", "owner"}) {
      auto loaded = load(file, password);
      ASSERT_TRUE(loaded) << int(method) << " " << password;
      EXPECT_EQ(content_of(loaded->document), "0 0 10 10 re f");
      EXPECT_EQ(title_of(loaded->document), "A secret title");
    }
    EXPECT_EQ(error_of(load(file, "wrong")), PdfLoadError::PasswordProtected) << int(method);
    EXPECT_EQ(error_of(load(file, "")), PdfLoadError::PasswordProtected) << int(method);
  }
}

TEST(SecurityHandler, PasswordCandidates) {
  // An empty user password opens without a password.
  EXPECT_TRUE(load(file_with(make(crypt::EncryptionMethod::Rc4_40, "", "owner")), ""));
  // Revisions 2 to 4 keep passwords in PDFDocEncoding: the UTF-8 text is
  // tried as it is, then converted.
  EXPECT_TRUE(load(file_with(make(crypt::EncryptionMethod::Rc4_128, "caf\xC3\xA9", "o")), "caf\xC3\xA9"));
  const std::string euro_file = file_with(make(crypt::EncryptionMethod::Rc4_128, "abc\xE2\x82\xAC" "d", "o"));
  EXPECT_TRUE(load(euro_file, "abc\xE2\x82\xAC" "d"));
  // A character that PDFDocEncoding lacks leaves only the UTF-8 bytes to try.
  EXPECT_EQ(error_of(load(euro_file, "abc\xE2\x82\xAC" "d\xD0\x9F")), PdfLoadError::PasswordProtected);
  // Revision 6: a long password counts with its first 127 bytes.
  const std::string long_password(200, 'p');
  EXPECT_TRUE(load(file_with(make(crypt::EncryptionMethod::Aes256, "u", long_password)), long_password));
  // Revision 7 is hashed like revision 6.
  Encryption r7 = make(crypt::EncryptionMethod::Aes256, "u", "o");
  r7.revision = 7;
  EXPECT_TRUE(load(file_with(r7), "u"));
}

TEST(SecurityHandler, RefusedEncryptionDictionaries) {
  Encryption base = make(crypt::EncryptionMethod::Rc4_40, "", "owner");
  const crypt::SecurityParams& p = base.handler->params();
  struct Case {
    const char* what;
    std::string dict;
    std::optional<PdfLoadError> error;
  } cases[] = {
      {"another handler", "<< /Filter /PubSec /V 1 /R 2 /O <00> /U <00> /P -4 >>", PdfLoadError::UnsupportedAlgorithm},
      {"no Filter", "<< /V 1 /R 2 /O <00> /U <00> /P -4 >>", PdfLoadError::InvalidEncryption},
      {"V 3", "<< /Filter /Standard /V 3 /R 3 /O <00> /U <00> /P -4 >>", PdfLoadError::UnsupportedAlgorithm},
      {"no P", "<< /Filter /Standard /V 1 /R 2 /O " + hex(p.o) + " /U " + hex(p.u) + " >>",
       PdfLoadError::InvalidEncryption},
      {"Length 136 below R 5", "<< /Filter /Standard /V 2 /R 3 /Length 136 /O <00> /U <00> /P -4 >>",
       PdfLoadError::InvalidEncryption},
      {"R 5 with a short O", "<< /Filter /Standard /V 5 /R 5 /O <00> /U <00> /P -4 >>",
       PdfLoadError::InvalidEncryption},
      {"R 9 below V 5", "<< /Filter /Standard /V 2 /R 9 /O <00> /U <00> /P -4 >>", PdfLoadError::InvalidEncryption},
      {"U of 31 bytes",
       "<< /Filter /Standard /V 1 /R 2 /O " + hex(p.o) + " /U " + hex(ByteView(p.u).first(31)) + " /P " +
           std::to_string(p.p) + " >>",
       PdfLoadError::PasswordProtected},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    b.object(6, c.dict);
    b.xref_table("/Root 1 0 R /Encrypt 6 0 R /ID [" + hex(support::as_bytes(kId)) + " <00>]");
    EXPECT_EQ(error_of(load(b.str(), "")), c.error) << c.what;
  }
}

TEST(SecurityHandler, CryptFiltersAndTheirMethods) {
  // StmF AESV2, StrF Identity: streams decrypted, strings left as stored.
  Encryption e = make(crypt::EncryptionMethod::Aes128, "", "o");
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.object(3, "<< /Type /Page /Contents 4 0 R >>");
    b.stream(4, "", e.encrypt(4, "1 0 0 1 0 0 cm"));
    b.object(5, "<< /Title (plain title) >>");
    std::string dict = e.dictionary();
    dict.replace(dict.find("/StrF /StdCF"), 12, "/StrF /Identity");
    b.object(6, dict);
    b.xref_table("/Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [" + hex(support::as_bytes(kId)) + "]");
    auto loaded = load(b.str(), "");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(content_of(loaded->document), "1 0 0 1 0 0 cm");
    EXPECT_EQ(title_of(loaded->document), "plain title");
  }
  // A CF entry named Identity is dropped; StmF /Identity decrypts nothing.
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.object(3, "<< /Type /Page /Contents 4 0 R >>");
    b.stream(4, "", "0 g");
    std::string dict = e.dictionary();
    dict.replace(dict.find("/CF <<"), 6, "/CF << /Identity << /CFM /AESV2 >>");
    dict.replace(dict.find("/StmF /StdCF"), 12, "/StmF /Identity");
    b.object(6, dict);
    b.xref_table("/Root 1 0 R /Encrypt 6 0 R /ID [" + hex(support::as_bytes(kId)) + "]");
    auto loaded = load(b.str(), "");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(content_of(loaded->document), "0 g");
  }
  // Short AES data: a string stays as stored, a stream becomes empty.
  SyntaxDecryptor aes;
  aes.kind = SyntaxDecryptor::Kind::CryptFilters;
  aes.file_key = support::SecretBytes(support::as_bytes("sixteen byte key"));
  aes.filters.string = aes.filters.stream = SyntaxCryptMethod::Aes128;
  EXPECT_FALSE(maldrin_decrypt(&aes, 1, 0, support::as_bytes("ten bytes!"), SyntaxDataKind::String, {}));
  // A named filter missing from the map leaves the data unchanged.
  EXPECT_EQ(text(*maldrin_decrypt(&aes, 1, 0, support::as_bytes("x"), SyntaxDataKind::CryptFilter, "Nope")), "x");
}

TEST(SecurityHandler, AShortV4KeyIsExtendedTo16Bytes) {
  // A 40-bit AESV2 file: the 5-byte key is extended with zeros before the
  // per-object keys are derived.
  crypt::SecurityParams params;
  params.filter = "Standard";
  params.v = 4;
  params.r = 4;
  params.length = 40;
  params.p = -4;
  params.o = Bytes(32, 0x11);
  const support::SecretBytes key = crypt::compute_file_key(params, support::as_bytes(kId), {});
  ASSERT_EQ(key.size(), 5u);
  params.u = crypt::compute_u_value(4, support::as_bytes(kId), key.view());
  support::SecretBytes extended = key;
  extended.resize(16);
  Encryption e;
  e.handler = std::make_shared<const crypt::SecurityHandler>(params, extended, std::nullopt, true);
  e.method = crypt::CryptMethod::AESV2;
  auto loaded = load(file_with(e), "");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(content_of(loaded->document), "0 0 10 10 re f");
}

TEST(SecurityHandler, OnlyEmbeddedFilesEncrypted) {
  auto file = [](std::string_view cf) {
    Encryption e = make(crypt::EncryptionMethod::Aes128, "user", "o");
    std::string dict = e.dictionary();
    dict.replace(dict.find("/CF <<"), dict.find(">> >>", dict.find("/CF <<")) + 5 - dict.find("/CF <<"),
                 std::string(cf));
    dict.replace(dict.find("/StmF /StdCF /StrF /StdCF"), 25, "/StmF /Identity /StrF /Identity /EFF /EmbCF");
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    b.object(6, dict);
    b.xref_table("/Root 1 0 R /Encrypt 6 0 R /ID [" + hex(support::as_bytes(kId)) + "]");
    return load(b.str(), "");
  };
  auto opens = file("/CF << /EmbCF << /CFM /AESV2 /AuthEvent /EFOpen >> >>");
  ASSERT_TRUE(opens);
  EXPECT_FALSE(opens->document.data()->services()->decrypts());
  EXPECT_EQ(error_of(file("/CF << /EmbCF << /CFM /AESV2 /AuthEvent /EFOpen >> /Doc << /CFM /V2 /AuthEvent "
                          "/DocOpen >> >>")),
            PdfLoadError::PasswordProtected);
}

TEST(SecurityHandler, TheRepairScanReadsEncryptedObjectStreamsInASecondPass) {
  const Encryption e = make(crypt::EncryptionMethod::Aes128, "user", "o");
  const std::string members = "2 0 3 42 << /Type /Pages /Kids [3 0 R] /Count 1 >> << /Type /Page /Parent 2 0 R >>";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.stream(10, "/Type /ObjStm /N 2 /First 9", e.encrypt(10, members));
  b.object(6, e.dictionary());
  b.raw("trailer\n<< /Root 1 0 R /Encrypt 6 0 R /ID [" + hex(support::as_bytes(kId)) + "] >>\n");
  const support::SharedBytes file(support::to_bytes(b.str()));
  auto doc = maldrin_load_by_repair(file, support::as_bytes("user"));
  ASSERT_TRUE(doc);
  auto list = maldrin_page_list(*doc);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->pages.size(), 1u);
  EXPECT_EQ(doc->data()->xref().lookup({3, 0})->entry, SyntaxXrefEntry::in_object_stream(10, 1));
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
