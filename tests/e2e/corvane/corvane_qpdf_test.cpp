// The object maps that corvane reads from files written by qpdf (plain,
// with object streams, and encrypted with every method) against what
// `qpdf --json` reports for the same files, qpdf decrypting with the same
// password.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>

#include "corvane/reader.hpp"
#include "crypt/security.hpp"
#include "support/log.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::corvane {
namespace {

using json = nlohmann::json;
using testsupport::PdfBuilder;
using testsupport::run_process;
using testsupport::TempDir;

// The source document: pages, fonts, text and binary strings, reals,
// escaped names, a metadata stream and an information dictionary.
std::string source_document() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R /Names << /Dests << /Names [(intro) [3 0 R /Fit]] >> >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.5 792] /Resources << /Font << /F1 7 0 R >> >> "
              "/Contents 4 0 R >>");
  b.flate_stream(4, "", "BT /F1 12 Tf 72 720 Td (Hello, world) Tj ET\n");
  b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Rotate 90 /Contents 6 0 R /Annots [9 0 R] >>");
  b.stream(6, "", "0.25 0.5 -1.125 rg 10 10 100 100 re f\n");
  b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica#20Bold /Encoding /WinAnsiEncoding >>");
  b.object(8, "<< /Title (Hello \\(world\\)) /Author <FEFF00410042> /Producer (caf\\351) /Keywords <00FF10> "
              "/Trapped /False >>");
  b.object(9, "<< /Type /Annot /Subtype /Text /Rect [-1.5 .25 +3 4.0] /Contents (note\\nline) /Open true "
              "/Border [0 0 1] /NM (a\\(b) /C [1 0 0] /Nothing null >>");
  b.stream(10, "/Type /Metadata /Subtype /XML", "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  b.xref_table("/Root 1 0 R /Info 8 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <00112233445566778899AABBCCDDEEFF>]");
  return b.str();
}

// Byte to character of PDFDocEncoding, from the crypt library's table.
const std::map<std::uint8_t, char32_t>& pdfdoc_chars() {
  static const std::map<std::uint8_t, char32_t> table = [] {
    std::map<std::uint8_t, char32_t> t;
    for (char32_t c = 0; c < 0x10000; ++c)
      if (auto b = crypt::pdfdoc_byte(c)) t.emplace(*b, c);
    return t;
  }();
  return table;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A PDF text string as UTF-8 (UTF-16BE with its mark, or PDFDocEncoding).
std::optional<std::string> text_string(const std::string& bytes) {
  std::string out;
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFE && static_cast<std::uint8_t>(bytes[1]) == 0xFF) {
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      append_utf8(out, (static_cast<std::uint8_t>(bytes[i]) << 8) | static_cast<std::uint8_t>(bytes[i + 1]));
    return out;
  }
  for (char ch : bytes) {
    auto it = pdfdoc_chars().find(static_cast<std::uint8_t>(ch));
    if (it == pdfdoc_chars().end()) return std::nullopt;
    append_utf8(out, it->second);
  }
  return out;
}

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string base64_decode(std::string_view in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const auto v = alphabet.find(c);
    if (v == std::string::npos) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// qpdf writes a name with # escapes; its bytes.
std::string name_bytes(std::string_view qpdf_name) {
  std::string out;
  for (std::size_t i = 1; i < qpdf_name.size(); ++i) {
    if (qpdf_name[i] == '#' && i + 2 < qpdf_name.size()) {
      out += unhex(qpdf_name.substr(i + 1, 2));
      i += 2;
    } else {
      out += qpdf_name[i];
    }
  }
  return out;
}

// Compares one value; on a difference returns where it is.
std::optional<std::string> differs(const CorvaneObject& o, const json& j, const std::string& at);

std::optional<std::string> differs_dict(const CorvaneDictionary& d, const json& j, const std::string& at, bool stream) {
  if (!j.is_object()) return at + ": not a dictionary in qpdf";
  std::map<std::string, const CorvaneObject*> ours;
  for (const auto& [k, v] : d)
    if (!(stream && k == "Length") && !v.is_null()) ours.emplace(k, &v);
  std::map<std::string, const json*> theirs;
  for (const auto& [k, v] : j.items())
    if (!(stream && k == "/Length") && !v.is_null()) theirs.emplace(name_bytes(k), &v);
  if (ours.size() != theirs.size()) return fmt::format("{}: {} keys here, {} in qpdf", at, ours.size(), theirs.size());
  for (const auto& [k, v] : ours) {
    auto it = theirs.find(k);
    if (it == theirs.end()) return at + ": key /" + k + " missing in qpdf";
    if (auto d2 = differs(*v, *it->second, at + "/" + k)) return d2;
  }
  return std::nullopt;
}

std::optional<std::string> differs(const CorvaneObject& o, const json& j, const std::string& at) {
  using T = CorvaneObject::Type;
  switch (o.type()) {
    case T::Null:
      if (j.is_null()) return std::nullopt;
      break;
    case T::Boolean:
      if (j.is_boolean() && j.get<bool>() == *o.as_bool()) return std::nullopt;
      break;
    case T::Integer:
      if (j.is_number_integer() && j.get<std::int64_t>() == *o.as_integer()) return std::nullopt;
      break;
    case T::Real:
      if (j.is_number() && std::abs(j.get<double>() - *o.as_real()) <= 1e-4 * std::max(1.0, std::abs(j.get<double>())))
        return std::nullopt;
      break;
    case T::Name:
      if (j.is_string() && j.get<std::string>().starts_with("/") && name_bytes(j.get<std::string>()) == o.as_name()->bytes)
        return std::nullopt;
      break;
    case T::String:
      if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s.starts_with("b:") && unhex(s.substr(2)) == o.as_string()->bytes) return std::nullopt;
        if (s.starts_with("u:") && text_string(o.as_string()->bytes) == s.substr(2)) return std::nullopt;
      }
      break;
    case T::Reference:
      if (j.is_string() && j.get<std::string>() == fmt::format("{} {} R", o.as_reference()->number, o.as_reference()->generation))
        return std::nullopt;
      break;
    case T::Array: {
      const auto& items = *o.as_array();
      if (!j.is_array() || j.size() != items.size()) break;
      for (std::size_t i = 0; i < items.size(); ++i)
        if (auto d = differs(items[i], j[i], fmt::format("{}[{}]", at, i))) return d;
      return std::nullopt;
    }
    case T::Dictionary: return differs_dict(*o.as_dict(), j, at, false);
    case T::Stream: {
      const CorvaneStream& s = *o.as_stream();
      if (!j.contains("dict")) break;
      if (auto d = differs_dict(s.dict, j["dict"], at, true)) return d;
      const std::string data = base64_decode(j.value("data", ""));
      if (data != std::string(s.content.begin(), s.content.end())) return at + ": stream data differs";
      return std::nullopt;
    }
  }
  return fmt::format("{}: {} here, {} in qpdf", at, o.type_name(), j.dump());
}

struct QpdfView {
  std::string version;
  std::map<CorvaneObjectId, json> objects;
  std::optional<CorvaneObjectId> encrypt;
};

QpdfView qpdf_json(const std::string& path, const std::string& password) {
  auto r = run_process({"qpdf", "--password=" + password, "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                        "--decode-level=none", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const json all = json::parse(r.out);
  QpdfView view;
  view.version = all["qpdf"][0]["pdfversion"].get<std::string>();
  for (const auto& [key, value] : all["qpdf"][1].items()) {
    if (key == "trailer") {
      if (value["value"].contains("/Encrypt")) {
        unsigned n = 0, g = 0;
        std::sscanf(value["value"]["/Encrypt"].get<std::string>().c_str(), "%u %u", &n, &g);
        view.encrypt = CorvaneObjectId{n, static_cast<std::uint16_t>(g)};
      }
      continue;
    }
    unsigned n = 0, g = 0;
    if (std::sscanf(key.c_str(), "obj:%u %u R", &n, &g) != 2) {
      ADD_FAILURE() << "unexpected key " << key;
      continue;
    }
    view.objects.emplace(CorvaneObjectId{n, static_cast<std::uint16_t>(g)},
                         value.contains("stream") ? value["stream"] : value["value"]);
  }
  return view;
}

std::expected<CorvaneDocument, CorvaneError> read_file(const std::string& path, std::optional<std::string> password,
                                                       unsigned workers = 0) {
  const std::string bytes = testsupport::read_file(path);
  return corvane_read_document(support::as_bytes(bytes),
                               {.password = password, .decode_limit = kDocumentDecodeLimit, .workers = workers});
}

void expect_same_as_qpdf(const CorvaneDocument& doc, const QpdfView& q) {
  EXPECT_EQ(doc.version, q.version);
  std::size_t compared = 0;
  for (const auto& [id, value] : q.objects) {
    if (q.encrypt && id == *q.encrypt) continue;
    auto it = doc.objects.find(id);
    if (it == doc.objects.end()) {
      ADD_FAILURE() << "object " << id.number << " " << id.generation << " missing";
      continue;
    }
    if (auto d = differs(it->second, value, fmt::format("{} {} R", id.number, id.generation))) ADD_FAILURE() << *d;
    ++compared;
  }
  EXPECT_EQ(doc.objects.size(), compared);
  EXPECT_GE(compared, 10u);  // the ten objects of the source at least
}

struct Variant {
  std::string name;
  std::vector<std::string> qpdf_args;
  std::string user;   // empty: no user password
  std::string owner;  // empty: not encrypted
};

class CorvaneQpdfTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  }
};

TEST_P(CorvaneQpdfTest, ObjectMapEqualsQpdfJson) {
  const Variant& v = GetParam();
  TempDir dir;
  const std::string source = dir.file("source.pdf"), out = dir.file("out.pdf");
  testsupport::write_file(source, source_document());
  std::vector<std::string> argv = {"qpdf"};
  argv.insert(argv.end(), v.qpdf_args.begin(), v.qpdf_args.end());
  argv.push_back(source);
  argv.push_back(out);
  auto made = run_process(argv);
  ASSERT_EQ(made.status, 0) << made.err;

  const QpdfView q = qpdf_json(out, v.owner.empty() ? "" : v.user);
  std::vector<std::optional<std::string>> passwords = {std::nullopt};
  if (!v.owner.empty()) passwords = {v.user.empty() ? std::nullopt : std::optional(v.user), v.owner};
  for (const auto& password : passwords) {
    SCOPED_TRACE(password.value_or("(no password)"));
    support::ScopedCapture capture;
    auto one = read_file(out, password, 1);
    auto eight = read_file(out, password, 8);
    ASSERT_TRUE(one) << one.error().debug();
    ASSERT_TRUE(eight) << eight.error().debug();
    EXPECT_EQ(one->objects, eight->objects);
    expect_same_as_qpdf(*one, q);
    EXPECT_EQ(static_cast<bool>(one->encryption_state), !v.owner.empty());
    EXPECT_FALSE(one->trailer.contains("Encrypt"));
    for (const auto& r : capture.sink().records()) ADD_FAILURE() << r.target << ": " << r.message;
  }
}

std::vector<std::string> encrypt(std::string user, std::string owner, std::vector<std::string> tail) {
  std::vector<std::string> a = {"--allow-weak-crypto", "--encrypt", std::move(user), std::move(owner)};
  a.insert(a.end(), tail.begin(), tail.end());
  a.push_back("--");
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorvaneQpdfTest,
    ::testing::Values(
        Variant{"plain", {"--object-streams=disable"}, "", ""},
        Variant{"object_streams", {"--object-streams=generate"}, "", ""},
        Variant{"rc4_40", encrypt("user", "owner", {"40"}), "user", "owner"},
        Variant{"rc4_128", encrypt("user", "owner", {"128", "--use-aes=n"}), "user", "owner"},
        Variant{"aes_128", encrypt("user", "owner", {"128", "--use-aes=y"}), "user", "owner"},
        Variant{"aes_128_clear_metadata", encrypt("user", "owner", {"128", "--use-aes=y", "--cleartext-metadata"}),
                "user", "owner"},
        Variant{"aes_256_r5", encrypt("user", "owner", {"256", "--force-R5"}), "user", "owner"},
        Variant{"aes_256_r6", encrypt("user", "owner", {"256"}), "user", "owner"},
        Variant{"aes_256_object_streams",
                [] {
                  auto a = encrypt("user", "owner", {"256"});
                  a.insert(a.begin(), "--object-streams=generate");
                  return a;
                }(),
                "user", "owner"},
        Variant{"rc4_128_object_streams",
                [] {
                  auto a = encrypt("user", "owner", {"128", "--use-aes=n"});
                  a.insert(a.begin(), "--object-streams=generate");
                  return a;
                }(),
                "user", "owner"},
        Variant{"aes_256_empty_user", encrypt("", "owner", {"256"}), "", "owner"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sarnitex::corvane
