// Encrypted documents and saving through pdfprobe, checked against qpdf:
// files qpdf encrypts open and decrypt to what `qpdf --decrypt` gives;
// incremental updates, full rewrites and new encryptions pass `qpdf --check`
// and read back in qpdf with the same content.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cos/parser.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"
#include "qpdf_compare.hpp"

namespace sarnitex {
namespace {

using cos_e2e::normalized;
using cos_e2e::qpdf_objects;

using nlohmann::json;
using testsupport::PdfBuilder;
using testsupport::ProcessResult;
using testsupport::run_process;
using testsupport::TempDir;

#define REQUIRE_QPDF() \
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed"

ProcessResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::built_program("tests/tools/pdfprobe")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

json probe_json(const std::vector<std::string>& args) {
  auto r = probe(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? json::parse(r.out) : json::object();
}

ProcessResult qpdf(std::vector<std::string> args) {
  args.insert(args.begin(), "qpdf");
  return run_process(args);
}

void expect_qpdf_check(const std::string& file, const std::string& password = "") {
  std::vector<std::string> args{"--check"};
  if (!password.empty()) args.push_back("--password=" + password);
  args.push_back(file);
  auto r = qpdf(args);
  EXPECT_EQ(r.status, 0) << file << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

// A source with text strings, names, a compressed and a plain content
// stream, a name tree and a document information dictionary.
std::string source_pdf() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 9 0 R >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
  for (int i = 0; i < 2; ++i) {
    const int page = 3 + 2 * i;
    b.object(static_cast<std::uint64_t>(page),
             fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R /Resources << /Font << /F1 10 0 R >> >> >>",
                         page + 1));
    std::string content;
    for (int k = 0; k < 30; ++k) content += fmt::format("BT /F1 10 Tf 72 {} Td (Line {} of page {}) Tj ET\n", 720 - 12 * k, k, i);
    if (i == 0) b.flate_stream(static_cast<std::uint64_t>(page + 1), "", content);
    else b.stream(static_cast<std::uint64_t>(page + 1), "", content);
  }
  b.object(9, "<< /Names [(a) [3 0 R /XYZ 0 792 null] (b\\(c\\)) [5 0 R /Fit]] >>");
  b.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.object(11, "<< /Title (\\376\\377\\000T\\000i\\000t\\000l\\000e) /Author (Someone) /Bin <00ff10> >>");
  b.xref_table("/Root 1 0 R /Info 11 0 R");
  return b.str();
}


// The decoded content streams of every page, in page order, as qpdf reads them.
std::string page_contents(const std::string& path, const std::string& password = "") {
  std::vector<std::string> pw;
  if (!password.empty()) pw.push_back("--password=" + password);
  std::vector<std::string> args{"--show-pages"};
  args.insert(args.end(), pw.begin(), pw.end());
  args.push_back(path);
  auto pages = qpdf(args);
  EXPECT_EQ(pages.status, 0) << pages.err;
  std::string out;
  std::istringstream lines(pages.out);
  bool in_content = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("page ")) {
      out += "--page--\n";
      in_content = false;
    } else if (line == "  content:") {
      in_content = true;
    } else if (in_content && line.starts_with("    ")) {
      const std::string id = line.substr(4, line.find(' ', 4) - 4);
      std::vector<std::string> show{"--show-object=" + id, "--filtered-stream-data"};
      show.insert(show.end(), pw.begin(), pw.end());
      show.push_back(path);
      out += qpdf(show).out;
    }
  }
  return out;
}

// The trailer entry of a probe's JSON as an object.
cos::Object trailer_entry(const json& info, const std::string& key) {
  const std::string text = info.value("trailer", std::string());
  cos::Lexer lx(support::as_bytes(text));
  auto t = cos::parse_object(lx);
  if (!t || !t->as_dictionary()) return {};
  const cos::Object* v = t->as_dictionary()->get(key);
  return v ? *v : cos::Object();
}

// ---------------------------------------------------------------- files qpdf encrypts

struct QpdfMethod {
  std::string name;
  std::vector<std::string> args;
};

void PrintTo(const QpdfMethod& m, std::ostream* os) { *os << m.name; }

const QpdfMethod kQpdfMethods[] = {
    {"rc4_40", {"40"}},
    {"rc4_128", {"128", "--use-aes=n"}},
    {"aes128", {"128", "--use-aes=y"}},
    {"aes256_r5", {"256", "--force-R5"}},
    {"aes256", {"256"}},
};

std::string qpdf_encrypt(const TempDir& dir, const QpdfMethod& m, const std::string& source) {
  std::vector<std::string> args{"--allow-weak-crypto", "--encrypt", "U", "O"};
  args.insert(args.end(), m.args.begin(), m.args.end());
  args.insert(args.end(), {"--", source, dir.file("enc-" + m.name + ".pdf")});
  auto r = qpdf(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return dir.file("enc-" + m.name + ".pdf");
}

class QpdfEncrypted : public ::testing::TestWithParam<QpdfMethod> {};

TEST_P(QpdfEncrypted, OpenWithEitherPasswordAndDecryptLikeQpdf) {
  REQUIRE_QPDF();
  TempDir dir;
  testsupport::write_file(dir.file("src.pdf"), source_pdf());
  const std::string enc = qpdf_encrypt(dir, GetParam(), dir.file("src.pdf"));

  EXPECT_EQ(probe_json({enc, "--password", "U"})["owner"], false);
  const json owner = probe_json({enc, "--password", "O"});
  EXPECT_EQ(owner["owner"], true);
  EXPECT_EQ(owner["encrypted"], true);
  EXPECT_EQ(owner["permissions"], -4);
  auto none = probe({enc});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "the document is protected by a password\n");
  for (const char* wrong : {"u", ""}) {
    auto r = probe({enc, "--password", wrong});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "the password is incorrect\n");
  }

  // Object by object, the same as qpdf's decrypted copy.
  const std::string dec = dir.file("dec.pdf");
  ASSERT_EQ(qpdf({"--decrypt", "--password=U", enc, dec}).status, 0);
  const auto numbers = qpdf_objects(dec);
  ASSERT_EQ(numbers.size(), 9u);  // every object of the source
  for (std::uint32_t n : numbers) {
    const std::string id = std::to_string(n);
    auto ours = probe({enc, "--password", "U", "--object", id});
    ASSERT_EQ(ours.status, 0) << id << ": " << ours.err;
    auto theirs = qpdf({"--show-object=" + id, dec});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    static const std::string kStreamLine = "Object is stream.  Dictionary:\n";
    const bool their_stream = theirs.out.starts_with(kStreamLine);
    if (their_stream) theirs.out.erase(0, kStreamLine.size());
    bool our_stream = false, unused = false;
    cos::Object a = normalized(ours.out, our_stream);
    cos::Object b = normalized(theirs.out, unused);
    if (our_stream && a.as_dictionary() && b.as_dictionary()) {
      // Stream lengths are compared through the data below.
      a.as_dictionary()->remove("Length");
      b.as_dictionary()->remove("Length");
    }
    EXPECT_EQ(our_stream, their_stream) << "object " << id;
    EXPECT_TRUE(a.eq(b)) << "object " << id << "\nours: " << ours.out.substr(0, 300) << "\nqpdf: " << theirs.out;
    if (!our_stream) continue;
    auto data = probe({enc, "--password", "U", "--stream", id});
    ASSERT_EQ(data.status, 0) << data.err;
    EXPECT_EQ(data.out, qpdf({"--show-object=" + id, "--filtered-stream-data", dec}).out) << "stream " << id;
  }
}

TEST_P(QpdfEncrypted, SavedInEveryWay) {
  REQUIRE_QPDF();
  TempDir dir;
  testsupport::write_file(dir.file("src.pdf"), source_pdf());
  const std::string enc = qpdf_encrypt(dir, GetParam(), dir.file("src.pdf"));
  const std::string contents = page_contents(dir.file("src.pdf"));

  // Incremental update: the encrypted file byte for byte, then the update.
  const std::string inc = dir.file("inc.pdf");
  auto r = probe({enc, "--password", "U", "--save", inc});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string before = testsupport::read_file(enc), after = testsupport::read_file(inc);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  expect_qpdf_check(inc, "U");
  const auto info = trailer_entry(probe_json({inc, "--password", "U"}), "Info").as_reference();
  ASSERT_TRUE(info);
  const auto shown = qpdf({"--password=U", "--show-object=" + std::to_string(info->number), inc});
  EXPECT_NE(shown.out.find("/ModDate (D:"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("/Author (Someone)"), std::string::npos) << shown.out;

  // Full rewrites under the same security, with and without object streams.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--full"}, std::vector<std::string>{"--full", "--object-streams"}}) {
    const std::string out = dir.file("full.pdf");
    std::vector<std::string> args{enc, "--password", "U", "--save", out};
    args.insert(args.end(), mode.begin(), mode.end());
    r = probe(args);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_qpdf_check(out, "U");
    EXPECT_EQ(page_contents(out, "U"), contents);
    EXPECT_EQ(probe_json({out, "--password", "O"})["owner"], true);
  }

  // Removing the encryption gives a plain file.
  const std::string plain = dir.file("plain.pdf");
  r = probe({enc, "--password", "O", "--save", plain, "--decrypt"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_qpdf_check(plain);
  EXPECT_NE(qpdf({"--show-encryption", plain}).out.find("File is not encrypted"), std::string::npos);
  EXPECT_EQ(probe_json({plain})["encrypted"], false);
  EXPECT_EQ(page_contents(plain), contents);
}

INSTANTIATE_TEST_SUITE_P(Methods, QpdfEncrypted, ::testing::ValuesIn(kQpdfMethods),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- new encryptions

struct NewMethod {
  std::string probe_name;
  QpdfMethod qpdf_equivalent;
};

void PrintTo(const NewMethod& m, std::ostream* os) { *os << m.probe_name; }

class NewEncryption : public ::testing::TestWithParam<NewMethod> {};

TEST_P(NewEncryption, OpensInQpdfLikeItsOwn) {
  REQUIRE_QPDF();
  TempDir dir;
  const std::string src = dir.file("src.pdf");
  testsupport::write_file(src, source_pdf());
  const std::string contents = page_contents(src);
  const std::string theirs = qpdf_encrypt(dir, GetParam().qpdf_equivalent, src);
  for (const bool object_streams : {false, true}) {
    const std::string out = dir.file(object_streams ? "ours-objstm.pdf" : "ours.pdf");
    std::vector<std::string> args{src, "--save", out, "--encrypt", GetParam().probe_name, "--user", "U", "--owner", "O"};
    if (object_streams) args.push_back("--object-streams");
    auto r = probe(args);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_qpdf_check(out, "U");
    for (const char* pw : {"U", "O"}) {
      const std::string flag = std::string("--password=") + pw;
      EXPECT_EQ(qpdf({"--show-encryption", flag, out}).out, qpdf({"--show-encryption", flag, theirs}).out) << pw;
    }
    EXPECT_EQ(page_contents(out, "U"), contents);
    EXPECT_EQ(probe_json({out, "--password", "U"})["owner"], false);
    EXPECT_EQ(probe_json({out, "--password", "O"})["owner"], true);
    EXPECT_EQ(qpdf({"--check", out}).status, 2);  // qpdf needs the password too
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, NewEncryption,
                         ::testing::Values(NewMethod{"rc4-40", kQpdfMethods[0]}, NewMethod{"rc4-128", kQpdfMethods[1]},
                                           NewMethod{"aes128", kQpdfMethods[2]}, NewMethod{"aes256", kQpdfMethods[4]}),
                         [](const auto& info) {
                           std::string name = info.param.probe_name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(NewEncryption, RefusedPasswordChangesNothing) {
  TempDir dir;
  testsupport::write_file(dir.file("src.pdf"), source_pdf());
  auto r = probe({dir.file("src.pdf"), "--save", dir.file("out.pdf"), "--encrypt", "aes128", "--user",
                  "\xE5\xAF\x86\xE7\xA0\x81", "--owner", "O"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "the user password has characters that RC4 and AES-128 encryption cannot represent; use AES-256 or Latin "
            "characters only; nothing was changed\n");
  EXPECT_FALSE(std::ifstream(dir.file("out.pdf")).good());
}

// ---------------------------------------------------------------- plain files

class PlainSaves : public ::testing::TestWithParam<std::string> {};

TEST_P(PlainSaves, IncrementalAndFull) {
  REQUIRE_QPDF();
  TempDir dir;
  std::string input = dir.file("src.pdf");
  testsupport::write_file(input, source_pdf());
  if (!GetParam().empty()) {
    ASSERT_EQ(qpdf({GetParam(), input, dir.file("variant.pdf")}).status, 0);
    input = dir.file("variant.pdf");
  }
  const std::string contents = page_contents(input);
  const std::string before = testsupport::read_file(input);

  const std::string inc = dir.file("inc.pdf");
  auto r = probe({input, "--save", inc});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = testsupport::read_file(inc);
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  const std::string update = after.substr(before.size());
  // A file whose newest section is a stream gets a stream in its update.
  const bool stream_update = update.find("/Type /XRef") != std::string::npos;
  EXPECT_EQ(stream_update, GetParam() == "--object-streams=generate") << update.substr(0, 300);
  EXPECT_EQ(update.find("trailer") == std::string::npos, stream_update);
  expect_qpdf_check(inc);
  const json info = probe_json({inc});
  EXPECT_EQ(info["warnings"], json::array());
  const auto info_ref = trailer_entry(info, "Info").as_reference();
  ASSERT_TRUE(info_ref);
  EXPECT_NE(probe({inc, "--object", std::to_string(info_ref->number)}).out.find("/ModDate (D:"), std::string::npos);
  EXPECT_EQ(page_contents(inc), contents);

  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--full"}, std::vector<std::string>{"--full", "--object-streams"}}) {
    const std::string out = dir.file("full.pdf");
    std::vector<std::string> args{input, "--save", out};
    args.insert(args.end(), mode.begin(), mode.end());
    r = probe(args);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_qpdf_check(out);
    EXPECT_EQ(page_contents(out), contents);
    EXPECT_EQ(probe_json({out})["warnings"], json::array());
    const std::string written = testsupport::read_file(out);
    EXPECT_EQ(written.find("/ObjStm") != std::string::npos, mode.size() == 2);
  }
}

// ---------------------------------------------------------------- damaged files

// Files found by fuzzing: their cross-reference data is rebuilt from object
// headers, and some damaged reference reaches one of their old object
// streams. Every rewrite opens again, with the same /Root object.
TEST(DamagedSaves, FullRewritesOfRebuiltFilesOpenAgain) {
  REQUIRE_QPDF();
  TempDir dir;
  for (int i = 1; i <= 4; ++i) {
    const std::string input = fmt::format("{}/save-objstm-wrong-root-{}.pdf", SARNITEX_COS_FIXTURES, i);
    const json before = probe_json({input});
    const auto root = trailer_entry(before, "Root").as_reference();
    ASSERT_TRUE(root) << input;
    const std::string root_text = probe({input, "--object", std::to_string(root->number)}).out;
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--full"}, std::vector<std::string>{"--full", "--object-streams"}}) {
      const std::string out = dir.file(fmt::format("out{}-{}.pdf", i, mode.size()));
      std::vector<std::string> args{input, "--save", out};
      args.insert(args.end(), mode.begin(), mode.end());
      auto r = probe(args);
      ASSERT_EQ(r.status, 0) << input << " " << mode.size() << ": " << r.err;
      const json after = probe_json({out});
      const auto new_root = trailer_entry(after, "Root").as_reference();
      ASSERT_TRUE(new_root) << out;
      // The same dictionary (its references renumbered): compare its keys.
      bool stream = false;
      const cos::Object a = normalized(root_text, stream);
      const cos::Object b = normalized(probe({out, "--object", std::to_string(new_root->number)}).out, stream);
      ASSERT_TRUE(a.as_dictionary() && b.as_dictionary()) << out;
      std::vector<std::string> keys_a, keys_b;
      for (const auto& e : a.as_dictionary()->entries()) keys_a.push_back(e.key);
      for (const auto& e : b.as_dictionary()->entries()) keys_b.push_back(e.key);
      EXPECT_EQ(keys_a, keys_b) << out;
      // No object stream of the damaged file is carried into the new one:
      // every object stream written holds objects of the new numbering.
      const std::string written = testsupport::read_file(out);
      std::size_t containers = 0;
      for (std::size_t at = 0; (at = written.find("/Type /ObjStm", at)) != std::string::npos; ++at) ++containers;
      std::set<std::string> used;
      std::istringstream xref(qpdf({"--show-xref", out}).out);
      for (std::string line; std::getline(xref, line);)
        if (auto at = line.find("stream = "); at != std::string::npos) used.insert(line.substr(at, line.find(',', at) - at));
      EXPECT_EQ(containers, used.size()) << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PlainSaves, ::testing::Values("", "--object-streams=generate", "--linearize"),
                         [](const auto& info) {
                           if (info.param.empty()) return std::string("table");
                           if (info.param == "--linearize") return std::string("linearized");
                           return std::string("xref_stream");
                         });

// A rebuilt file whose /Root is not a catalog, with an object header inside
// a content stream's data: once renumbered, the root's new number is the one
// that header claims, so a reader of the saved file would rebuild it and find
// an object stream where the root should be. Every way of saving refuses it
// instead of writing a file that does not open again, and the target stays
// as it was.
TEST(DamagedSaves, RootThatWouldNotReopenIsRefused) {
  TempDir dir;
  const std::string input = fmt::format("{}/save-renumbered-root-collides.pdf", SARNITEX_COS_FIXTURES);
  ASSERT_EQ(probe({input}).status, 0);
  const std::string out = dir.file("out.pdf");
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--full"},
                                               std::vector<std::string>{"--full", "--object-streams"}}) {
    std::vector<std::string> args{input, "--save", out};
    args.insert(args.end(), mode.begin(), mode.end());
    auto r = probe(args);
    EXPECT_EQ(r.status, 1) << mode.size();
    EXPECT_NE(r.err.find("the written trailer's /Root does not lead to the document's catalog; nothing was written"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << mode.size();
  }
}

}  // namespace
}  // namespace sarnitex
