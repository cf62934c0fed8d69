// Cross-checks with qpdf, an independent implementation of the standard
// security handler: files qpdf encrypts open here with the same keys and
// decrypt to what `qpdf --decrypt` gives, and encryptions made here open in
// qpdf with the same keys. Skipped when qpdf is not installed.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>


#include "crypt/security.hpp"
#include "crypt/test_vectors.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

using namespace sarnitex::crypt;
using namespace sarnitex::crypt::testing;
using namespace sarnitex::testsupport;
using sarnitex::support::as_bytes;

namespace {

#define REQUIRE_QPDF() \
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed"

const std::string kTitle = "A secret title";
const std::string kContent = "BT /F1 24 Tf 72 712 Td (Hello World) Tj ET\n";

// ---- a small reader for the PDF values qpdf prints ----------------------

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) { return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; }
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}
std::size_t token_end(std::string_view s, std::size_t i) {
  while (i < s.size() && !is_space(s[i]) && !is_delimiter(s[i])) ++i;
  return i;
}

// The end of the value that starts at s[i].
std::size_t value_end(std::string_view s, std::size_t i) {
  if (s.substr(i, 2) == "<<") {
    for (i = skip_space(s, i + 2); i < s.size() && s.substr(i, 2) != ">>"; i = skip_space(s, i))
      i = value_end(s, skip_space(s, value_end(s, i)));
    return i + 2;
  }
  if (s[i] == '<') return s.find('>', i) + 1;
  if (s[i] == '[') {
    for (i = skip_space(s, i + 1); i < s.size() && s[i] != ']'; i = skip_space(s, i)) i = value_end(s, i);
    return i + 1;
  }
  if (s[i] == '(') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '(') ++depth;
      else if (s[i] == ')' && --depth == 0) return i + 1;
    }
    return i;
  }
  if (s[i] == '/') return token_end(s, i + 1);
  // A number, possibly the start of "num gen R".
  const std::size_t end = token_end(s, i);
  std::size_t j = skip_space(s, end);
  const std::size_t gen_end = token_end(s, j);
  if (gen_end > j && std::all_of(s.begin() + j, s.begin() + gen_end, [](char c) { return c >= '0' && c <= '9'; })) {
    j = skip_space(s, gen_end);
    if (j < s.size() && s[j] == 'R' && token_end(s, j) == j + 1) return j + 1;
  }
  return end;
}

// The text of a key's value in the first dictionary of the text.
std::optional<std::string> entry(std::string_view s, std::string_view key) {
  std::size_t i = s.find("<<");
  if (i == std::string_view::npos) return std::nullopt;
  for (i = skip_space(s, i + 2); i < s.size() && s.substr(i, 2) != ">>";) {
    const std::size_t key_end = token_end(s, i + 1);
    const std::string_view name = s.substr(i + 1, key_end - i - 1);
    const std::size_t v = skip_space(s, key_end);
    const std::size_t v_end = value_end(s, v);
    if (name == key) return std::string(s.substr(v, v_end - v));
    i = skip_space(s, v_end);
  }
  return std::nullopt;
}

// A string value: hexadecimal, or literal with the usual escapes.
Bytes string_value(std::string_view v) {
  if (v.starts_with("<")) {
    std::string digits;
    for (char c : v.substr(1, v.size() - 2))
      if (!is_space(c)) digits += c;
    return hex(digits);
  }
  Bytes out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] != '\\') {
      out.push_back(static_cast<std::uint8_t>(v[i]));
      continue;
    }
    const char c = v[++i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int k = 0; k < 3 && v[i] >= '0' && v[i] <= '7'; ++k, ++i) value = value * 8 + (v[i] - '0');
      --i;
      out.push_back(static_cast<std::uint8_t>(value));
    } else {
      const std::string_view from = "nrtbf", to = "\n\r\t\b\f";
      const std::size_t k = from.find(c);
      out.push_back(static_cast<std::uint8_t>(k == std::string_view::npos ? c : to[k]));
    }
  }
  return out;
}

// The first string of the trailer's /ID array.
Bytes first_file_id(const std::string& trailer) {
  const std::string ids = entry(trailer, "ID").value_or("[]");
  const std::size_t at = skip_space(ids, 1);
  return at < ids.size() && ids[at] != ']' ? string_value(std::string_view(ids).substr(at, value_end(ids, at) - at))
                                           : Bytes();
}

std::string name_value(const std::optional<std::string>& v) { return v && v->starts_with("/") ? v->substr(1) : ""; }
std::int64_t int_value(const std::optional<std::string>& v, std::int64_t fallback) {
  return v ? std::stoll(*v) : fallback;
}
std::uint32_t ref_number(const std::optional<std::string>& v) {
  if (!v) throw std::runtime_error("missing reference");
  return static_cast<std::uint32_t>(std::stoul(*v));
}

// ---- running qpdf ------------------------------------------------------

std::string qpdf(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_process(argv);
  EXPECT_EQ(r.status, 0) << fmt::format("qpdf {}: {}{}", fmt::join(args, " "), r.out, r.err);
  return r.out;
}

// The rest of the line that starts with `prefix`.
std::string line_after(const std::string& text, const std::string& prefix) {
  std::size_t at = 0;
  if (text.starts_with(prefix)) {
    at = prefix.size();
  } else if (const std::size_t nl = text.find("\n" + prefix); nl != std::string::npos) {
    at = nl + 1 + prefix.size();
  } else {
    ADD_FAILURE() << "no line starting with '" << prefix << "' in:\n" << text;
    return {};
  }
  return text.substr(at, text.find('\n', at) - at);
}

// Where the Info dictionary and the first page's content stream are.
struct Layout {
  std::uint32_t info = 0;
  std::uint32_t content = 0;
};
Layout layout_of(const std::string& path, const std::string& password) {
  const std::string trailer = qpdf({"--show-object=trailer", "--password=" + password, path});
  const std::string pages = qpdf({"--show-pages", "--password=" + password, path});
  return {ref_number(entry(trailer, "Info")),
          ref_number(pages.substr(skip_space(pages, pages.find("content:") + 8)))};
}

// The bytes of object `num` in the file, from its header on.
std::string_view object_bytes(const std::string& file, const std::string& path, const std::string& password,
                              std::uint32_t num) {
  const std::string xref = qpdf({"--show-xref", "--password=" + password, path});
  const std::size_t offset = std::stoul(line_after(xref, fmt::format("{}/0: uncompressed; offset = ", num)));
  return std::string_view(file).substr(offset);
}

// The string or stream data of an object exactly as stored in the file.
Bytes raw_title(std::string_view object) { return string_value(*entry(object, "Title")); }
Bytes raw_stream(std::string_view object) {
  const std::size_t length = static_cast<std::size_t>(std::stoul(*entry(object, "Length")));
  std::size_t at = object.find("stream") + 6;
  if (object[at] == '\r') ++at;
  if (object[at] == '\n') ++at;
  const std::string_view data = object.substr(at, length);
  return Bytes(data.begin(), data.end());
}

std::string input_pdf() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.stream(4, "", kContent);
  b.object(5, "<< /Title (" + kTitle + ") >>");
  b.xref_table("/Root 1 0 R /Info 5 0 R");
  return b.str();
}

// The encryption dictionary as qpdf wrote it, read the way the object layer reads it.
SecurityParams params_from(const std::string& dict) {
  SecurityParams p;
  p.filter = name_value(entry(dict, "Filter"));
  for (auto [key, member] : {std::pair{"O", &SecurityParams::o}, std::pair{"U", &SecurityParams::u},
                              std::pair{"OE", &SecurityParams::oe}, std::pair{"UE", &SecurityParams::ue},
                              std::pair{"Perms", &SecurityParams::perms}}) {
    if (auto v = entry(dict, key)) p.*member = string_value(*v);
  }
  p.v = int_value(entry(dict, "V"), 0);
  p.r = int_value(entry(dict, "R"), 0);
  p.p = static_cast<std::int32_t>(int_value(entry(dict, "P"), -1));
  p.encrypt_metadata = entry(dict, "EncryptMetadata").value_or("true") != "false";
  if (auto cf = entry(dict, "CF")) {
    auto std_cf = entry(*cf, "StdCF");
    const std::string cfm = name_value(entry(*std_cf, "CFM"));
    p.crypt_filters = {{"StdCF", cfm == "V2"      ? CryptMethod::V2
                                 : cfm == "AESV2" ? CryptMethod::AESV2
                                 : cfm == "AESV3" ? CryptMethod::AESV3
                                                  : CryptMethod::None}};
    p.stm_f = name_value(entry(dict, "StmF"));
    p.str_f = name_value(entry(dict, "StrF"));
  }
  if (p.v >= 5) {
    p.length = 256;
  } else if (p.v == 4) {
    p.length = 128;
  } else {
    p.length = int_value(entry(dict, "Length"), 40);
  }
  return p;
}

CryptMethod string_method(const SecurityHandler& h) { return h.params().v < 4 ? CryptMethod::V2 : h.string_method(); }
CryptMethod stream_method(const SecurityHandler& h) { return h.params().v < 4 ? CryptMethod::V2 : h.stream_method(); }

std::string key_of(const SecretBytes& key) { return to_hex(key.view()); }

}  // namespace

TEST(QpdfInterop, QpdfFilesOpenAndDecryptHere) {
  REQUIRE_QPDF();
  TempDir dir;
  const std::string in = dir.file("in.pdf");
  write_file(in, input_pdf());
  // PDFDocEncoding can hold the user password, so RC4 and AES-128 files
  // key it as Latin-1 bytes and AES-256 files as UTF-8.
  const std::string user = "\xC3\x9Cser 1";
  const std::string owner = "0wner";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::int64_t r;
  };
  const Case cases[] = {
      {"RC4 40", {"40"}, 2},
      {"RC4 128", {"128", "--use-aes=n"}, 3},
      {"AES 128", {"128", "--use-aes=y"}, 4},
      {"AES 128 clear metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, 4},
      {"AES 256 R5", {"256", "--force-R5"}, 5},
      {"AES 256 R6 restricted", {"256", "--print=none", "--modify=none"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string enc = dir.file("enc.pdf");
    const std::string dec = dir.file("dec.pdf");
    std::vector<std::string> args{"--allow-weak-crypto", "--compress-streams=n", "--encrypt", user, owner};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--", in, enc});
    qpdf(args);

    const std::string trailer = qpdf({"--show-object=trailer", "--password=" + owner, enc});
    const Bytes first_id = first_file_id(trailer);
    const std::uint32_t encrypt_num = ref_number(entry(trailer, "Encrypt"));
    const SecurityParams params =
        params_from(qpdf({fmt::format("--show-object={}", encrypt_num), "--password=" + owner, enc}));
    ASSERT_EQ(params.r, c.r);

    const std::string shown = qpdf({"--show-encryption-key", "--show-encryption", "--password=" + user, enc});
    const std::string qpdf_key = line_after(shown, "Encryption key = ");

    auto as_user = SecurityHandler::authenticate(params, first_id, user);
    ASSERT_TRUE(as_user) << as_user.error().message();
    EXPECT_TRUE((*as_user)->user_only());
    EXPECT_EQ(key_of((*as_user)->file_key()), qpdf_key);
    EXPECT_EQ(effective_permissions(**as_user).flags, std::stoi(line_after(shown, "P = ")));
    auto as_owner = SecurityHandler::authenticate(params, first_id, owner);
    ASSERT_TRUE(as_owner) << as_owner.error().message();
    EXPECT_FALSE((*as_owner)->user_only());
    EXPECT_EQ(key_of((*as_owner)->file_key()), qpdf_key);
    if (c.r < 5) {
      ASSERT_TRUE((*as_owner)->user_password());
      EXPECT_EQ((*as_owner)->user_password()->view().size(), 6u);  // Ü is one byte
    }
    for (const char* wrong : {"", "0WNER", "user"}) {
      auto r = SecurityHandler::authenticate(params, first_id, wrong);
      ASSERT_FALSE(r) << wrong;
      EXPECT_EQ(r.error().message(), "the password is incorrect");
    }

    // The stored string and stream decrypt to what qpdf --decrypt writes.
    qpdf({"--decrypt", "--compress-streams=n", "--password=" + user, enc, dec});
    const std::string enc_bytes = read_file(enc);
    const Layout enc_layout = layout_of(enc, user);
    const Layout dec_layout = layout_of(dec, "");
    const SecurityHandler& h = **as_user;
    const Bytes title = crypt_object_data(h, string_method(h), enc_layout.info, 0,
                                          raw_title(object_bytes(enc_bytes, enc, user, enc_layout.info)), false);
    const Bytes content = crypt_object_data(
        h, stream_method(h), enc_layout.content, 0, raw_stream(object_bytes(enc_bytes, enc, user, enc_layout.content)),
        false);
    const std::string dec_bytes = read_file(dec);
    EXPECT_EQ(title, raw_title(object_bytes(dec_bytes, dec, "", dec_layout.info)));
    EXPECT_EQ(content, raw_stream(object_bytes(dec_bytes, dec, "", dec_layout.content)));
    EXPECT_EQ(title, sarnitex::support::to_bytes(kTitle));
    EXPECT_EQ(content, sarnitex::support::to_bytes(kContent));
  }
}

TEST(QpdfInterop, RawUtf8OwnerPasswordOutranksAnEmptyUserPassword) {
  REQUIRE_QPDF();
  TempDir dir;
  const std::string in = dir.file("in.pdf");
  const std::string enc = dir.file("enc.pdf");
  write_file(in, input_pdf());
  const std::string owner = "\xE5\xAF\x86\xE7\xA0\x81";
  qpdf({"--allow-weak-crypto", "--password-mode=bytes", "--encrypt", "", owner, "128", "--use-aes=y", "--", in, enc});
  const std::string trailer = qpdf({"--show-object=trailer", enc});
  const Bytes first_id = first_file_id(trailer);
  const SecurityParams params =
      params_from(qpdf({fmt::format("--show-object={}", ref_number(entry(trailer, "Encrypt"))), enc}));
  auto h = SecurityHandler::authenticate(params, first_id, owner);
  ASSERT_TRUE(h);
  EXPECT_FALSE((*h)->user_only());
  EXPECT_TRUE(effective_permissions(**h).owner);
}

namespace {

// An encrypted file written by hand around a handler made here: the
// dictionary in the form the object layer writes, strings in hex.
std::string encrypted_pdf(const SecurityHandler& h, const Bytes& id) {
  const SecurityParams& p = h.params();
  std::string dict = fmt::format("<< /Filter /Standard /V {} /R {} /Length {} /O <{}> /U <{}> /P {}", p.v, p.r,
                                 p.length, to_hex(p.o), to_hex(p.u), p.p);
  if (p.v >= 4) {
    dict += fmt::format(" /CF << /StdCF << /Type /CryptFilter /CFM /{} /Length {} /AuthEvent /DocOpen >> >>",
                        p.v == 4 ? "AESV2" : "AESV3", p.v == 4 ? 16 : 32);
    dict += " /StmF /StdCF /StrF /StdCF";
    if (!p.encrypt_metadata) dict += " /EncryptMetadata false";
  }
  if (p.v == 5) dict += fmt::format(" /OE <{}> /UE <{}> /Perms <{}>", to_hex(p.oe), to_hex(p.ue), to_hex(p.perms));
  dict += " >>";

  const Bytes content = crypt_object_data(h, stream_method(h), 4, 0, as_bytes(kContent), true);
  const Bytes title = crypt_object_data(h, string_method(h), 5, 0, as_bytes(kTitle), true);
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.stream(4, "", sarnitex::support::as_chars(content));
  b.object(5, "<< /Title <" + to_hex(title) + "> >>");
  b.object(6, dict);
  b.xref_table(fmt::format("/Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [<{0}> <{0}>]", to_hex(id)));
  return b.str();
}

}  // namespace

TEST(QpdfInterop, NewEncryptionsOpenInQpdf) {
  REQUIRE_QPDF();
  TempDir dir;
  const Bytes id = hex("5ad1c3e0f00d1e55b0a710ad2bad5eed");
  struct Case {
    const char* name;
    EncryptionMethod method;
    bool metadata;
    std::int32_t permissions;
  };
  const Case cases[] = {
      {"RC4 40", EncryptionMethod::Rc4_40, true, -1},
      {"RC4 128", EncryptionMethod::Rc4_128, true, 4},
      {"AES 128", EncryptionMethod::Aes128, true, -1},
      {"AES 128 clear metadata", EncryptionMethod::Aes128, false, 0},
      {"AES 256", EncryptionMethod::Aes256, true, 4 | 16},
      {"AES 256 clear metadata", EncryptionMethod::Aes256, false, -1},
  };
  const std::string user = "s\xC3\xA9same";
  const std::string owner = "Boss";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSecurity s{.seed = Seed::random(),
                  .user_password = SecretBytes(std::string_view(user)),
                  .owner_password = SecretBytes(std::string_view(owner)),
                  .permissions = c.permissions,
                  .method = c.method,
                  .encrypt_metadata = c.metadata};
    auto h = SecurityHandler::create(s, id);
    ASSERT_TRUE(h);
    const std::string path = dir.file("ours.pdf");
    write_file(path, encrypted_pdf(**h, id));

    const std::string as_user = qpdf({"--show-encryption-key", "--show-encryption", "--password=" + user, path});
    EXPECT_EQ(line_after(as_user, "Encryption key = "), key_of((*h)->file_key()));
    EXPECT_NE(as_user.find("Supplied password is user password"), std::string::npos) << as_user;
    EXPECT_EQ(line_after(as_user, "P = "), std::to_string((*h)->params().p));
    const std::string as_owner = qpdf({"--show-encryption", "--password=" + owner, path});
    EXPECT_NE(as_owner.find("Supplied password is owner password"), std::string::npos) << as_owner;

    const std::string check = qpdf({"--check", "--password=" + user, path});
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    const std::string dec = dir.file("dec.pdf");
    qpdf({"--decrypt", "--compress-streams=n", "--password=" + user, path, dec});
    const std::string dec_bytes = read_file(dec);
    const Layout l = layout_of(dec, "");
    EXPECT_EQ(raw_title(object_bytes(dec_bytes, dec, "", l.info)), sarnitex::support::to_bytes(kTitle));
    EXPECT_EQ(raw_stream(object_bytes(dec_bytes, dec, "", l.content)), sarnitex::support::to_bytes(kContent));
  }
}
