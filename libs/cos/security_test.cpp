// Encryption set-up at open, the decryption and encryption walk, and the
// changes of a document's security. The encrypted fixtures are written
// here with the security handler's own primitives.
#include "cos/security.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cos/parser.hpp"
#include "cos/save.hpp"
#include "cos/test_util.hpp"
#include "cos/writer.hpp"

namespace sarnitex::cos {
namespace {

using crypt::CryptMethod;
using crypt::EncryptionMethod;
using testing::buffer_of;
using testing::open_text;
using testsupport::PdfBuilder;

const std::string kFileId = "0123456789abcdef";

Object parse(const std::string& text) {
  Lexer lx(support::as_bytes(text));
  auto o = parse_object(lx);
  EXPECT_TRUE(o) << text;
  return o ? std::move(*o) : Object();
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string hex(const Bytes& b) { return hex(support::as_chars(b)); }

crypt::Seed seed(std::uint8_t fill) {
  std::array<std::uint8_t, crypt::kSeedSize> bytes;
  bytes.fill(fill);
  return crypt::Seed::fixed_for_testing(bytes);
}

crypt::NewSecurity settings(EncryptionMethod method, const std::string& user, const std::string& owner,
                            bool encrypt_metadata = true) {
  crypt::NewSecurity s;
  s.seed = seed(7);
  s.method = method;
  s.user_password = support::SecretBytes(user);
  s.owner_password = support::SecretBytes(owner);
  s.permissions = -1;
  s.encrypt_metadata = encrypt_metadata;
  return s;
}

crypt::SecurityHandlerPtr make_handler(EncryptionMethod method, const std::string& user, const std::string& owner) {
  auto h = crypt::SecurityHandler::create(settings(method, user, owner), support::as_bytes(kFileId));
  EXPECT_TRUE(h);
  return *h;
}

std::string encrypted(const crypt::SecurityHandler& h, CryptMethod m, std::uint32_t n, std::string_view plain) {
  const Bytes c = crypt::crypt_object_data(h, m, n, 0, support::as_bytes(plain), true);
  return std::string(support::as_chars(c));
}

std::string id_entry() { return fmt::format("/ID [<{0}> <{0}>]", hex(kFileId)); }

std::string stream_text(const Document& d, std::uint32_t n) {
  SharedObject o = d.object_or_null(n, 0);
  const Stream* s = o->as_stream();
  return s ? std::string(support::as_chars(s->data())) : std::string("(not a stream)");
}

std::string string_entry(const Document& d, std::uint32_t n, std::string_view key) {
  SharedObject o = d.object_or_null(n, 0);
  const Dictionary* dict = o->dictionary_or_stream_dictionary();
  const Object* v = dict ? dict->get(key) : nullptr;
  return v && v->as_string() ? v->as_string()->bytes : std::string("(none)");
}

// An AES-128 file with an indirect /CF dictionary, a stream referenced from
// /Encrypt, a widget annotation and a signature dictionary.
struct Aes128File {
  crypt::SecurityHandlerPtr handler = make_handler(EncryptionMethod::Aes128, "user", "owner");
  std::string bytes;

  Aes128File() {
    const crypt::SecurityParams& p = handler->params();
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R] >>");
    b.stream(4, "", encrypted(*handler, CryptMethod::AESV2, 4, "BT (Hello) Tj ET"));
    b.object(5, fmt::format("<< /Type /Annot /Subtype /Widget /Contents <{}> /Rect [0 0 1 1] >>",
                            hex(encrypted(*handler, CryptMethod::AESV2, 5, "widget text"))));
    b.object(7, "<< /Type /Sig /Contents <0A0B0C> /ByteRange [0 1 2 3] >>");
    b.object(9, fmt::format("<< /Filter /Standard /V 4 /R 4 /Length 128 /CF 10 0 R /StmF /StdCF /StrF /StdCF "
                            "/O <{}> /U <{}> /P {} /SXExtra 11 0 R >>",
                            hex(p.o), hex(p.u), p.p));
    b.object(10, "<< /StdCF << /CFM /AESV2 /AuthEvent /DocOpen /Length 16 >> /Note (plain text) >>");
    b.stream(11, "", encrypted(*handler, CryptMethod::AESV2, 11, "extra data"));
    b.xref_table("/Root 1 0 R /Encrypt 9 0 R " + id_entry());
    bytes = b.str();
  }
};

TEST(Decryption, PasswordsAndRights) {
  const Aes128File f;
  for (const char* pw : {"user", "owner"}) {
    auto d = open_text(f.bytes, pw);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(d->security);
    EXPECT_EQ(crypt::effective_permissions(*d->security).owner, std::string(pw) == "owner");
  }
  auto none = open_text(f.bytes);
  EXPECT_EQ(none.error().message(), "the document is protected by a password");
  for (const char* pw : {"wrong", ""}) EXPECT_EQ(open_text(f.bytes, pw).error().message(), "the password is incorrect");
}

TEST(Decryption, WhatIsDecryptedAndWhatStaysPlain) {
  const Aes128File f;
  auto opened = open_text(f.bytes, "user");
  ASSERT_TRUE(opened) << opened.error().message();
  const Document& d = *opened;
  EXPECT_EQ(d.encrypt_object, 9u);
  EXPECT_EQ(*d.plain_objects, (std::vector<std::uint32_t>{9, 10}));

  EXPECT_EQ(stream_text(d, 4), "BT (Hello) Tj ET");
  EXPECT_EQ(string_entry(d, 5, "Contents"), "widget text");          // a widget's /Contents is decrypted
  EXPECT_EQ(string_entry(d, 7, "Contents"), "\x0A\x0B\x0C");         // a signature's is not
  EXPECT_EQ(string_entry(d, 9, "O"), std::string(f.handler->params().o.begin(), f.handler->params().o.end()));
  EXPECT_EQ(string_entry(d, 10, "Note"), "plain text");              // /CF held as its own object
  EXPECT_EQ(stream_text(d, 11), "extra data");                       // a stream /Encrypt refers to
}

TEST(Decryption, EmptyUserPasswordOpensWithoutOne) {
  auto h = make_handler(EncryptionMethod::Rc4_128, "", "owner");
  const crypt::SecurityParams& p = h->params();
  PdfBuilder b = PdfBuilder::minimal(1);
  b.object(5, fmt::format("<< /Title <{}> >>", hex(encrypted(*h, CryptMethod::V2, 5, "Title"))));
  // The encryption dictionary as a stream: its dictionary is used (the
  // stream's /Length, the data's, doubles as the key length here).
  b.stream(9, fmt::format("/Filter /Standard /V 2 /R 3 /O <{}> /U <{}> /P {}", hex(p.o), hex(p.u), p.p),
           std::string(128, 'x'));
  b.xref_table("/Root 1 0 R /Info 5 0 R /Encrypt 9 0 R " + id_entry());
  auto d = open_text(b.str());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_FALSE(crypt::effective_permissions(*d->security).owner);
  EXPECT_EQ(string_entry(*d, 5, "Title"), "Title");
  EXPECT_TRUE(crypt::effective_permissions(*open_text(b.str(), "owner")->security).owner);
  EXPECT_EQ(open_text(b.str(), "nope").error().kind(), Error::Kind::WrongPassword);
}

TEST(Decryption, UnsupportedAndMalformedDictionaries) {
  const struct {
    std::string dict;
    std::string message;
  } cases[] = {
      {"<< /Filter /Acme /V 2 /R 3 >>", "unsupported security: unsupported security handler: /Filter /Acme"},
      {"<< /Filter /Standard /V 2 /R 7 /O <00> /U <00> >>", "unsupported security: unsupported security handler: revision 7"},
      {"<< /Filter /Standard /V 5 /R 6 /O <00> /U <00> /P -4 >>", ""},  // short /O: malformed
  };
  for (const auto& c : cases) {
    PdfBuilder b = PdfBuilder::minimal(1);
    b.object(9, c.dict);
    b.xref_table("/Root 1 0 R /Encrypt 9 0 R " + id_entry());
    auto d = open_text(b.str(), "pw");
    ASSERT_FALSE(d) << c.dict;
    if (c.message.empty())
      EXPECT_EQ(d.error().message().rfind("unsupported security: malformed encryption dictionary: ", 0), 0u)
          << d.error().message();
    else
      EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(Decryption, KeyLengthOfVersion4) {
  const Document d = Document::new_empty();
  const struct {
    const char* dict;
    std::int64_t bits;
  } cases[] = {
      {"<< /V 4 /CF << /StdCF << /CFM /V2 /Length 16 >> >> >>", 128},
      {"<< /V 4 /CF << /StdCF << /CFM /V2 /Length 128 >> >> >>", 128},
      {"<< /V 4 /CF << /StdCF << /CFM /V2 /Length 5 >> >> >>", 40},
      {"<< /V 4 /Length 40 /CF << /MyCF << /CFM /V2 /Length 5 >> >> >>", 128},
      {"<< /V 4 /CF << /StdCF << /CFM /V2 /Length 0 >> >> >>", 128},
      {"<< /V 2 /Length 56 >>", 56},
      {"<< /V 2.0 /Length (x) >>", 40},
      {"<< /V 1 /Length 7.5 >>", 0},
      {"<< /V 5 /Length 40 >>", 256},
  };
  for (const auto& c : cases) {
    const Object dict = parse(c.dict);
    EXPECT_EQ(read_security_params(d, *dict.as_dictionary()).length, c.bits) << c.dict;
  }
  const Object full = parse(
      "<< /Filter /Standard /V 4.0 /R 4 /P 4294967292 /O (o) /U <75> /CF << /A << /CFM /AESV2 >> /B 3 /C << /CFM "
      "/None >> /D << /CFM /AESV3 >> >> /StmF /A /EFF /D /EncryptMetadata false >>");
  const crypt::SecurityParams p = read_security_params(d, *full.as_dictionary());
  EXPECT_EQ(p.filter, "Standard");
  EXPECT_EQ(p.v, 4);
  EXPECT_EQ(p.r, 4);
  EXPECT_EQ(p.p, -4);
  EXPECT_EQ(p.o, support::to_bytes("o"));
  EXPECT_EQ(p.u, support::to_bytes("u"));
  EXPECT_EQ(p.crypt_filters, (std::vector<std::pair<std::string, CryptMethod>>{
                                 {"A", CryptMethod::AESV2}, {"C", CryptMethod::None}, {"D", CryptMethod::AESV3}}));
  EXPECT_EQ(p.stm_f, "A");
  EXPECT_EQ(p.str_f, "Identity");
  EXPECT_EQ(p.eff, "D");
  EXPECT_FALSE(p.encrypt_metadata);
  EXPECT_EQ(read_security_params(d, Dictionary{}).p, -1);
}

TEST(Decryption, SignatureDictionaries) {
  const struct {
    const char* dict;
    bool signature;
  } cases[] = {
      {"<< /Type /Sig /Contents <00> >>", true},
      {"<< /Type /DocTimeStamp /Contents (x) >>", true},
      {"<< /ByteRange [0 1 2 3] /Contents <00> >>", true},
      {"<< /Type /Sig /Subtype null /Contents <00> >>", true},
      {"<< /Contents <00> >>", false},
      {"<< /Type /Annot /Contents <00> >>", false},
      {"<< /Type /Sig /Subtype /Widget /Contents <00> >>", false},
      {"<< /Type /Sig /Contents 5 >>", false},
      {"<< /Type /Sig /Contents 5 0 R >>", false},  // not followed without a document
  };
  for (const auto& c : cases) {
    const Object dict = parse(c.dict);
    EXPECT_EQ(is_signature_dictionary(nullptr, *dict.as_dictionary()), c.signature) << c.dict;
  }
}

TEST(Decryption, OwnCryptFilterName) {
  const Document d = Document::new_empty();
  const struct {
    const char* dict;
    std::optional<ByteString> name;
  } cases[] = {
      {"<< /Filter /Crypt >>", "Identity"},
      {"<< /Filter /Crypt /DecodeParms << /Name /MyF >> >>", "MyF"},
      {"<< /Filter [/FlateDecode /Crypt] /DecodeParms [null << /Name /MyF >>] >>", "MyF"},
      {"<< /Filter [/FlateDecode /Crypt] /DecodeParms << /Name /MyF >> >>", "Identity"},
      {"<< /Filter [/FlateDecode /Crypt] /DecodeParms [null] >>", "Identity"},
      {"<< /Filter [/Crypt] /DecodeParms [<< /Name (str) >>] >>", "Identity"},
      {"<< /Filter /FlateDecode >>", std::nullopt},
      {"<< /Filter [/A /B /C /D /E /F /G /H /I /Crypt] >>", std::nullopt},
      {"<< >>", std::nullopt},
  };
  for (const auto& c : cases) {
    const Object dict = parse(c.dict);
    EXPECT_EQ(own_crypt_filter_name(d, *dict.as_dictionary()), c.name) << c.dict;
  }
}

TEST(Decryption, StreamsThatKeepTheirData) {
  auto h = make_handler(EncryptionMethod::Aes128, "u", "o");
  Document d = Document::new_empty();
  const Bytes data = support::to_bytes("some bytes of data");
  auto walk = [&](const char* dict, CryptMode mode, const crypt::SecurityHandler& handler) {
    Object s(Stream::make(*parse(dict).as_dictionary(), data));
    Object out = crypt_object(d, handler, s, 12, 0, mode);
    return Bytes(out.as_stream()->data().begin(), out.as_stream()->data().end());
  };
  // A cross-reference stream is never decrypted, but it is encrypted when asked.
  EXPECT_EQ(walk("<< /Type /XRef >>", CryptMode::Decrypt, *h), data);
  EXPECT_NE(walk("<< /Type /XRef >>", CryptMode::EncryptCurrent, *h), data);
  EXPECT_NE(walk("<< /Type /Metadata >>", CryptMode::EncryptCurrent, *h), data);

  auto plain_metadata = crypt::SecurityHandler::create(settings(EncryptionMethod::Aes128, "u", "o", false),
                                                       support::as_bytes(kFileId));
  ASSERT_TRUE(plain_metadata);
  for (CryptMode mode : {CryptMode::Decrypt, CryptMode::EncryptCurrent, CryptMode::EncryptNew})
    EXPECT_EQ(walk("<< /Type /Metadata >>", mode, **plain_metadata), data);
  // An Identity crypt filter keeps the data under a handler that knows it...
  EXPECT_EQ(walk("<< /Filter /Crypt >>", CryptMode::EncryptCurrent, *h), data);
}

TEST(Encryption, NewHandlerDropsUnknownCryptSteps) {
  auto h = make_handler(EncryptionMethod::Aes256, "u", "o");
  Document d = Document::new_empty();
  const Object stream(Stream::make(
      *parse("<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> << /Columns 3 >>] /K 1 >>")
           .as_dictionary(),
      support::to_bytes("payload")));
  const Object out = crypt_object(d, *h, stream, 3, 0, CryptMode::EncryptNew);
  Bytes text;
  write_dictionary(out.as_stream()->dictionary, text);
  EXPECT_EQ(std::string(support::as_chars(text)), "<</Filter [/FlateDecode]/DecodeParms [<</Columns 3>>]/K 1>>");
  const Object back = crypt_object(d, *h, out, 3, 0, CryptMode::Decrypt);
  EXPECT_EQ(std::string(support::as_chars(back.as_stream()->data())), "payload");

  const Object single(Stream::make(*parse("<< /Filter /Crypt /DecodeParms << /Name /X >> >>").as_dictionary(),
                                   support::to_bytes("p")));
  const Object stripped = crypt_object(d, *h, single, 3, 0, CryptMode::EncryptNew);
  EXPECT_TRUE(stripped.as_stream()->dictionary.empty());
}

TEST(Encryption, StringsAreWrittenInHexadecimalAndSignaturesKeepContents) {
  auto h = make_handler(EncryptionMethod::Rc4_128, "u", "o");
  Document d = Document::new_empty();
  const Object o = parse("<< /A (text) /B [(x) << /Type /Sig /Contents <0102> /Name (n) >>] >>");
  const Object enc = crypt_object(d, *h, o, 8, 0, CryptMode::EncryptCurrent);
  const Dictionary& e = *enc.as_dictionary();
  EXPECT_TRUE(e.get("A")->as_string()->hex);
  EXPECT_NE(e.get("A")->as_string()->bytes, "text");
  const Dictionary& sig = *(*e.get("B")->as_array())[1].as_dictionary();
  EXPECT_EQ(sig.get("Contents")->as_string()->bytes, "\x01\x02");
  EXPECT_NE(sig.get("Name")->as_string()->bytes, "n");
  const Object back = crypt_object(d, *h, enc, 8, 0, CryptMode::Decrypt);
  EXPECT_TRUE(back.eq(parse("<< /A <74657874> /B [<78> << /Type /Sig /Contents <0102> /Name <6E> >>] >>")));
}

// ---------------------------------------------------------------- attachments only

// Only embedded files are encrypted (AES-128 under /AuthEvent /EFOpen).
struct AttachmentsFile {
  crypt::SecurityHandlerPtr handler = make_handler(EncryptionMethod::Aes128, "att", "own");
  std::string bytes;

  explicit AttachmentsFile(const char* cfm = "AESV2") {
    const crypt::SecurityParams& p = handler->params();
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(f.txt) 5 0 R] >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.stream(4, "/Type /EmbeddedFile", encrypted(*handler, CryptMethod::AESV2, 4, "attached bytes"));
    b.object(5, "<< /Type /Filespec /F (f.txt) /EF << /F 4 0 R >> >>");
    b.object(6, "<< /Title (plain title) >>");
    b.object(9, fmt::format("<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /{} /AuthEvent /EFOpen "
                            "/Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /O <{}> /U <{}> /P {} >>",
                            cfm, hex(p.o), hex(p.u), p.p));
    b.xref_table("/Root 1 0 R /Info 6 0 R /Encrypt 9 0 R " + id_entry());
    bytes = b.str();
  }
};

TEST(AttachmentsOnly, OpensWithoutThePassword) {
  const AttachmentsFile f;
  const std::string cipher = encrypted(*f.handler, CryptMethod::AESV2, 4, "attached bytes");
  for (const char* pw : {static_cast<const char*>(nullptr), ""}) {
    auto d = open_text(f.bytes, pw);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(d->security->file_key().empty());
    EXPECT_FALSE(crypt::effective_permissions(*d->security).owner);
    EXPECT_EQ(string_entry(*d, 6, "Title"), "plain title");
    EXPECT_EQ(stream_text(*d, 4), cipher);
    EXPECT_TRUE(d->stream_left_encrypted(d->object_or_null(4, 0)->as_stream()->dictionary));
    EXPECT_FALSE(d->stream_left_encrypted(Dictionary{}));  // the stream method is None
    EXPECT_TRUE(attachments_only_encryption(*d, *d->object_or_null(9, 0)->as_dictionary()));
  }
  auto with_password = open_text(f.bytes, "att");
  ASSERT_TRUE(with_password);
  EXPECT_EQ(stream_text(*with_password, 4), "attached bytes");  // the /EFF filter's method
  EXPECT_FALSE(with_password->stream_left_encrypted(with_password->object_or_null(4, 0)->as_stream()->dictionary));
  EXPECT_EQ(open_text(f.bytes, "wrong").error().message(), "the password is incorrect");
}

TEST(AttachmentsOnly, SavingWithoutThePassword) {
  const AttachmentsFile f;
  const std::string tail = " without the password of the document's embedded files: open it with the password";
  Document d = *open_text(f.bytes);

  // An unchanged incremental update is fine; the embedded file keeps its bytes.
  auto same = write_objects_and_xref(d, SaveOptions{});
  ASSERT_TRUE(same) << same.error().message();

  Document changed = d;
  changed.remove_encryption();
  EXPECT_EQ(write_objects_and_xref(changed, {}).error().message(),
            "unsupported security: the document's security can't change" + tail);
  changed = d;
  ASSERT_TRUE(changed.set_encryption(settings(EncryptionMethod::Aes256, "a", "b")));
  EXPECT_EQ(changed.check_save_security().error().message(),
            "unsupported security: the document's security can't change" + tail);

  Document edited = d;
  const Object file = *edited.object_or_null(4, 0);
  ASSERT_TRUE(edited.replace_object({4, 0}, file));
  EXPECT_EQ(write_objects_and_xref(edited, {}).error().message(),
            "unsupported security: an edited or added embedded file can't be encrypted" + tail);

  EXPECT_EQ(d.save({}).error().message(),
            "unsupported security: the embedded files are encrypted and the document was opened without their "
            "password: open it with the password to save it in full");
}

// ---------------------------------------------------------------- changing the security

TEST(Encryption, SetEncryptionChangesOnlyTheWriteSide) {
  const Aes128File f;
  Document d = *open_text(f.bytes, "owner");
  ASSERT_TRUE(d.set_encryption(settings(EncryptionMethod::Rc4_128, "new", "newowner")));
  EXPECT_TRUE(d.security_changed);
  EXPECT_EQ(d.trailer.get_reference("Encrypt"), (ObjectId{*d.new_encrypt_object, 0}));
  EXPECT_EQ(d.find_edit(9)->kind, Edit::Kind::Deleted);
  EXPECT_EQ(stream_text(d, 4), "BT (Hello) Tj ET");  // still read with the old handler
  EXPECT_EQ(d.first_file_id(), kFileId);             // the file's /ID is kept

  auto bytes = write_objects_and_xref(d, {});
  ASSERT_TRUE(bytes) << bytes.error().message();
  const std::string out(support::as_chars(*bytes));
  EXPECT_EQ(out.find("Hello"), std::string::npos);
  EXPECT_EQ(open_text(out, "user").error().kind(), Error::Kind::WrongPassword);
  auto reopened = open_text(out, "new");
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->security->params().r, 3);
  EXPECT_EQ(reopened->first_file_id(), kFileId);

  Document plain = *open_text(f.bytes, "user");
  plain.remove_encryption();
  EXPECT_FALSE(plain.trailer.get("Encrypt"));
  auto unencrypted = write_objects_and_xref(plain, {});
  ASSERT_TRUE(unencrypted);
  auto reread = open_text(std::string(support::as_chars(*unencrypted)));
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_FALSE(reread->security);
  EXPECT_NE(std::string(support::as_chars(*unencrypted)).find("BT (Hello) Tj ET"), std::string::npos);
}

TEST(Encryption, NewIdentifierAndRefusedPasswords) {
  Document d = testing::open_ok(PdfBuilder::minimal(1).str());
  ASSERT_FALSE(d.trailer.get("ID"));

  // A password RC4 cannot hold: the crypt message unchanged, nothing changed.
  auto refused = d.set_encryption(settings(EncryptionMethod::Rc4_128, "\xD0\xBF\xD0\xB0", "o"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the user password has characters that RC4 and AES-128 encryption cannot represent; use AES-256 or "
            "Latin characters only; nothing was changed");
  EXPECT_FALSE(d.trailer.get("ID"));
  EXPECT_FALSE(d.trailer.get("Encrypt"));
  EXPECT_TRUE(d.edits->empty());
  EXPECT_FALSE(d.security_changed);

  ASSERT_TRUE(d.set_encryption(settings(EncryptionMethod::Aes256, "\xD0\xBF\xD0\xB0", "o")));
  const Array* id = d.trailer.get("ID")->as_array();
  ASSERT_TRUE(id && id->size() == 2);
  EXPECT_TRUE((*id)[0].as_string()->hex);
  EXPECT_EQ((*id)[0].as_string()->bytes.size(), 16u);
  EXPECT_TRUE((*id)[0].eq((*id)[1]));
  const Object dict = *d.object_or_null(*d.new_encrypt_object, 0);
  Bytes text;
  write_object(dict, text);
  EXPECT_EQ(std::string(support::as_chars(text)).rfind("<</Filter /Standard/V 5/R 6/Length 256/O <", 0), 0u);
}

TEST(Encryption, DictionaryOfEachMethod) {
  const struct {
    EncryptionMethod method;
    bool metadata;
    const char* keys;
  } cases[] = {
      {EncryptionMethod::Rc4_40, false, "Filter V R Length O U P"},
      {EncryptionMethod::Rc4_128, false, "Filter V R Length O U P"},
      {EncryptionMethod::Aes128, true, "Filter V R Length O U P CF StmF StrF"},
      {EncryptionMethod::Aes128, false, "Filter V R Length O U P CF StmF StrF EncryptMetadata"},
      {EncryptionMethod::Aes256, true, "Filter V R Length O U P CF StmF StrF OE UE Perms"},
  };
  for (const auto& c : cases) {
    auto h = crypt::SecurityHandler::create(settings(c.method, "u", "o", c.metadata), support::as_bytes(kFileId));
    ASSERT_TRUE(h);
    const Dictionary d = encryption_dictionary((*h)->params());
    std::string keys;
    for (const auto& e : d.entries()) keys += (keys.empty() ? "" : " ") + e.key;
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(d.get_integer("P"), -4);
    if (const Object* cf = d.get("CF")) {
      Bytes text;
      write_object(*cf, text);
      EXPECT_EQ(std::string(support::as_chars(text)),
                c.method == EncryptionMethod::Aes128
                    ? "<</StdCF <</Type /CryptFilter/CFM /AESV2/Length 16/AuthEvent /DocOpen>>>>"
                    : "<</StdCF <</Type /CryptFilter/CFM /AESV3/Length 32/AuthEvent /DocOpen>>>>");
    }
    // Read back, the dictionary gives the same params.
    EXPECT_EQ(read_security_params(Document::new_empty(), d), (*h)->params());
  }
}

TEST(Decryption, ManyThreadsLoadAnEncryptedDocument) {
  // Strings, streams whose /Type is a reference (followed by the walk) and
  // objects inside encrypted object streams, loaded from eight threads.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Items 3 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::string items;
  for (int i = 10; i < 210; ++i) items += fmt::format(" {} 0 R", i);
  b.object(3, "[" + items + "]");
  b.object(4, "/XObject");
  for (int i = 10; i < 110; ++i) b.object(static_cast<std::uint64_t>(i), fmt::format("<< /Text (item {}) >>", i));
  for (int i = 110; i < 210; ++i)
    b.stream(static_cast<std::uint64_t>(i), "/Type 4 0 R", fmt::format("stream data {}", i));
  b.xref_table("/Root 1 0 R");
  Document plain = testing::open_ok(b.str());
  ASSERT_TRUE(plain.set_encryption(settings(EncryptionMethod::Aes128, "u", "o")));
  SaveOptions options;
  options.use_object_streams = true;
  auto bytes = plain.save(options);
  ASSERT_TRUE(bytes);
  const Document d = *Document::open(std::make_shared<const Bytes>(*bytes), std::string("u"), Document::kMaxDecodeLimit);
  const auto numbers = d.object_numbers();
  ASSERT_GT(numbers.size(), 200u);

  auto describe = [&](std::uint32_t n) {
    SharedObject o = d.object_or_null(n, 0);
    std::string text = o->as_stream() ? std::string(support::as_chars(o->as_stream()->data())) : std::string();
    Bytes out;
    write_object(o->as_stream() ? Object(o->as_stream()->dictionary) : *o, out);
    return text + std::string(support::as_chars(out));
  };
  std::vector<std::string> expected;
  for (std::uint32_t n : numbers) expected.push_back(describe(n));
  ASSERT_NE(std::find(expected.begin(), expected.end(), "<</Text (item 42)>>"), expected.end());
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                          [](const std::string& e) {
                            return e.starts_with("stream data 150<</Type ") && e.find(" 0 R/Length ") != std::string::npos;
                          }),
            1);

  Document fresh = *Document::open(std::make_shared<const Bytes>(*bytes), std::string("u"), Document::kMaxDecodeLimit);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 31) % numbers.size();
        SharedObject o = fresh.object_or_null(numbers[k], 0);
        std::string text = o->as_stream() ? std::string(support::as_chars(o->as_stream()->data())) : std::string();
        Bytes out;
        write_object(o->as_stream() ? Object(o->as_stream()->dictionary) : *o, out);
        if (text + std::string(support::as_chars(out)) != expected[k]) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace sarnitex::cos
