// pdfprobe's object-layer side against files made by qpdf, and against
// damaged files made by the test PDF builder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cos/document.hpp"
#include "cos/parser.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"
#include "qpdf_compare.hpp"

namespace sarnitex {
namespace {

using cos_e2e::normalized;
using cos_e2e::qpdf_objects;

using nlohmann::json;
using support::Bytes;
using testsupport::PdfBuilder;
using testsupport::TempDir;
using TEntry = testsupport::XrefEntry;

testsupport::ProcessResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::built_program("tests/tools/pdfprobe")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_process(argv);
}

json probe_json(const std::string& path) {
  auto r = probe({path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? json::parse(r.out) : json::object();
}

std::vector<std::string> warnings(const std::string& path) {
  return probe_json(path).value("warnings", std::vector<std::string>{});
}

// A source file with a variety of objects for qpdf to transform.
std::string source_pdf() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone /Names << /Dests 9 0 R >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
  for (int i = 0; i < 3; ++i) {
    const int page = 3 + 2 * i;
    b.object(static_cast<std::uint64_t>(page),
             fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R /Resources << /Font << /F1 10 0 R >> >> "
                         "/Rotate {} /UserUnit 1.5 >>",
                         page + 1, 90 * i));
    std::string content;
    for (int k = 0; k < 50; ++k) content += fmt::format("BT /F1 {} Tf {} {} Td (Line {} of page {}) Tj ET\n", 9 + k % 5, 72, 720 - 12 * k, k, i);
    if (i == 1) b.flate_stream(static_cast<std::uint64_t>(page + 1), "", content);
    else b.stream(static_cast<std::uint64_t>(page + 1), "", content);
  }
  b.object(9, "<< /Names [(a) [3 0 R /XYZ 0 792 null] (b\\(c\\)) [5 0 R /Fit]] >>");
  b.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.object(11, "<< /Title (\\376\\377\\000T\\000i) /Weird#20Name /A#5bB /Bin <00ff10> /Neg -0.5 /Big 12345678901 >>");
  b.stream(12, "/Filter /ASCIIHexDecode", "48656c6c6f2c20776f726c64>");
  b.xref_table("/Root 1 0 R /Info 11 0 R");
  return b.str();
}

class QpdfFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(QpdfFiles, EveryObjectAndStreamMatchesQpdf) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  testsupport::write_file(dir.file("src.pdf"), source_pdf());
  std::vector<std::string> argv{"qpdf"};
  if (!GetParam().empty()) argv.push_back(GetParam());
  argv.insert(argv.end(), {dir.file("src.pdf"), dir.file("out.pdf")});
  auto made = testsupport::run_process(argv);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string file = dir.file("out.pdf");

  // The lazy form: every section kept as it stands.
  auto doc = cos::Document::open(std::make_shared<const Bytes>(support::to_bytes(testsupport::read_file(file))), std::nullopt,
                                 cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_FALSE(doc->xref->is_map());
  EXPECT_TRUE(doc->warnings->empty());

  const json info = probe_json(file);
  EXPECT_EQ(info["warnings"], json::array());
  EXPECT_EQ(info["encrypted"], false);
  const auto numbers = qpdf_objects(file);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(info["objects"], numbers.size());

  for (std::uint32_t n : numbers) {
    const std::string id = std::to_string(n);
    auto ours = probe({file, "--object", id});
    ASSERT_EQ(ours.status, 0) << id << ": " << ours.err;
    auto theirs = testsupport::run_process({"qpdf", "--show-object=" + id, file});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // qpdf shows a stream's dictionary after this line.
    static const std::string kStreamLine = "Object is stream.  Dictionary:\n";
    bool their_stream = theirs.out.starts_with(kStreamLine);
    if (their_stream) theirs.out.erase(0, kStreamLine.size());
    bool our_stream = false, unused = false;
    cos::Object a = normalized(ours.out, our_stream);
    cos::Object b = normalized(theirs.out, unused);
    EXPECT_EQ(our_stream, their_stream) << "object " << id;
    if (our_stream && a.as_dictionary() && b.as_dictionary()) {
      a.as_dictionary()->remove("Length");
      b.as_dictionary()->remove("Length");
    }
    EXPECT_TRUE(a.eq(b)) << "object " << id << "\nours:   " << ours.out.substr(0, 300) << "\nqpdf:   " << theirs.out;
    if (!our_stream) continue;
    auto data = probe({file, "--stream", id});
    ASSERT_EQ(data.status, 0) << data.err;
    auto filtered = testsupport::run_process({"qpdf", "--show-object=" + id, "--filtered-stream-data", file});
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_EQ(data.out, filtered.out) << "stream " << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, QpdfFiles,
                         ::testing::Values("", "--object-streams=generate", "--qdf", "--linearize"),
                         [](const auto& info) {
                           const std::string& p = info.param;
                           if (p.empty()) return std::string("plain");
                           if (p == "--qdf") return std::string("qdf");
                           if (p == "--linearize") return std::string("linearized");
                           return std::string("object_streams");
                         });

// ---------------------------------------------------------------- damaged files

std::string write(TempDir& dir, const std::string& name, const std::string& bytes) {
  testsupport::write_file(dir.file(name), bytes);
  return dir.file(name);
}

TEST(DamagedFiles, OpenWithTheirRepairWarnings) {
  TempDir dir;
  const std::string good = PdfBuilder::minimal(2).str();

  // Junk before %PDF- with offsets counted from the header.
  auto w = warnings(write(dir, "junk.pdf", std::string(300, '#') + good));
  ASSERT_EQ(w.size(), 1u);
  const auto table = good.rfind("\nxref\n") + 1;
  EXPECT_EQ(w[0], fmt::format("xref at {} unreadable (syntax error at byte {}: expected object header); "
                              "retrying relative to the header",
                              table, table));

  // No startxref: rebuilt from object headers.
  std::string no_startxref = good.substr(0, good.rfind("startxref"));
  w = warnings(write(dir, "nostartxref.pdf", no_startxref));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], fmt::format("cross-reference data unreadable (syntax error at byte {}: no startxref); rebuilding "
                              "from object headers",
                              no_startxref.size()));
  EXPECT_EQ(w[1], "rebuilt cross-reference index from 6 object headers");

  // A /Prev loop: the older section's /Prev names the newer one.
  PdfBuilder loop;
  loop.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  loop.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  loop.xref_table("/Root 1 0 R /Prev 0000000000", {.finish = false});
  loop.object(9, "(update)");
  const auto update = loop.xref_table("/Root 1 0 R");
  std::string looped = loop.str();
  looped.replace(looped.find("/Prev 0000000000"), 16, fmt::format("/Prev {:010}", update));
  w = warnings(write(dir, "loop.pdf", looped));
  EXPECT_EQ(w, std::vector<std::string>{fmt::format("cross-reference chain loops at offset {}; stopped", update)});

  // /Prev as a reference to an integer object.
  PdfBuilder ref = PdfBuilder::minimal(1);
  const auto older = ref.str().rfind("\nxref\n") + 1;
  ref.object(12, std::to_string(older));
  const auto newer = ref.xref_table("/Root 1 0 R /Prev 12 0 R");
  w = warnings(write(dir, "prevref.pdf", ref.str()));
  EXPECT_EQ(w, std::vector<std::string>{fmt::format(
                   "the trailer at {} gives /Prev as the reference 12 0 R; reading the offset {} it holds", newer, older)});

  // A hybrid file whose /XRefStm cannot be read.
  PdfBuilder hybrid = PdfBuilder::minimal(1);
  hybrid.object(9, "(update)");
  hybrid.xref_table("/Root 1 0 R /XRefStm 7");
  w = warnings(write(dir, "hybrid.pdf", hybrid.str()));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("hybrid /XRefStm at 7 unreadable: syntax error at byte ", 0), 0u) << w[0];

  // A wrong offset: found by the whole-file search, no warning, object readable.
  PdfBuilder wrong;
  wrong.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  wrong.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  wrong.object(3, "(three)");
  testsupport::XrefTableOptions opts;
  opts.replace[3] = TEntry::in_use(3, 5);
  wrong.xref_table("/Root 1 0 R", opts);
  const std::string wrong_path = write(dir, "wrong.pdf", wrong.str());
  EXPECT_TRUE(warnings(wrong_path).empty());
  EXPECT_EQ(probe({wrong_path, "--object", "3"}).out, "(three)\n");

  // A garbled table: rebuilt from object headers.
  std::string garbled = good;
  garbled.replace(garbled.rfind("\nxref\n") + 8, 10, "garbled!!!");
  w = warnings(write(dir, "garbled.pdf", garbled));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[0].find("; rebuilding from object headers"), std::string::npos);
  EXPECT_EQ(w[1], "rebuilt cross-reference index from 6 object headers");

  // A generation disagreement.
  PdfBuilder gen;
  gen.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  gen.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const auto at = gen.object(3, "(three)", 2);
  testsupport::XrefTableOptions gopts;
  gopts.replace[3] = TEntry::in_use(3, at, 0);
  gen.xref_table("/Root 1 0 R", gopts);
  w = warnings(write(dir, "gen.pdf", gen.str()));
  EXPECT_EQ(w, std::vector<std::string>{"object 3: xref generation 0 disagrees with object header generation 2"});
}

TEST(ProbeErrors, MessagesOfTheObjectLayer) {
  TempDir dir;
  auto r = probe({write(dir, "text.txt", "just some text")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not a PDF file (no %PDF- header)\n");

  const std::string good = write(dir, "good.pdf", PdfBuilder::minimal(1).str());
  r = probe({good, "--stream", "1"});
  EXPECT_EQ(r.status, 1);
  r = probe({good, "--stream", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "q 0.5 g 72 72 144 144 re f Q\n");

  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  auto made = testsupport::run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", good, dir.file("enc.pdf")});
  ASSERT_EQ(made.status, 0) << made.err;
  r = probe({dir.file("enc.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "the document is protected by a password\n");
}

// ---------------------------------------------------------------- passwords

TEST(Passwords, NewAes256WithoutOwnerPasswordNeedsTheUserPassword) {
  TempDir dir;
  const std::string in = write(dir, "in.pdf", PdfBuilder::minimal(1).str());
  const std::string out = dir.file("out.pdf");
  auto saved = probe({in, "--save", out, "--full", "--encrypt", "aes256", "--user", "secret"});
  ASSERT_EQ(saved.status, 0) << saved.err;

  auto r = probe({out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "the document is protected by a password\n");
  r = probe({out, "--password", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "the password is incorrect\n");
  r = probe({out, "--password", "secret"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["owner"], true);

  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  // Exit status 0: opening needs a password (3 would be: the empty one opens it).
  EXPECT_EQ(testsupport::run_process({"qpdf", "--requires-password", out}).status, 0);
  auto shown = testsupport::run_process({"qpdf", "--show-encryption", "--password=secret", out});
  EXPECT_NE(shown.out.find("Supplied password is owner password"), std::string::npos) << shown.out;
}

TEST(Passwords, Aes256PasswordsHashedWithoutSaslprepOpen) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  const std::string in = write(dir, "in.pdf", PdfBuilder::minimal(1).str());
  const std::string enc = dir.file("enc.pdf");
  // qpdf hashes these as their UTF-8 bytes; SASLprep maps both.
  const std::string user = "\xEF\xAC\x81le";                                  // the "fi" ligature, then "le"
  const std::string owner = "\xEF\xBC\xAF\xEF\xBC\xB7\xEF\xBC\xAE";  // full-width "OWN"
  auto made = testsupport::run_process({"qpdf", "--encrypt", user, owner, "256", "--", in, enc});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    std::string password;
    int status;
    bool owner;
  };
  for (const Case& c : {Case{user, 0, false}, Case{owner, 0, true}, Case{"file", 1, false}, Case{"OWN", 1, false}}) {
    SCOPED_TRACE(c.password);
    auto r = probe({enc, "--password", c.password});
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) EXPECT_EQ(json::parse(r.out)["owner"], c.owner);
    else EXPECT_EQ(r.err, "the password is incorrect\n");
  }
}

}  // namespace
}  // namespace sarnitex
