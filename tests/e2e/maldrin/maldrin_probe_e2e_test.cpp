// pdfprobe --reader maldrin on files written by qpdf (plain, object
// streams, linearized, updated, encrypted) with qpdf as the oracle, and on
// damaged files built here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace {

using nlohmann::json;
using sarnitex::testsupport::built_program;
using sarnitex::testsupport::have_program;
using sarnitex::testsupport::PdfBuilder;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::run_process;
using sarnitex::testsupport::TempDir;
using sarnitex::testsupport::write_file;
using sarnitex::testsupport::XrefTableOptions;

ProcessResult probe(const std::string& path, std::vector<std::string> more = {}) {
  std::vector<std::string> argv = {built_program("tests/tools/pdfprobe"), path, "--reader", "maldrin"};
  argv.insert(argv.end(), more.begin(), more.end());
  return run_process(argv);
}

ProcessResult qpdf(std::vector<std::string> args) {
  args.insert(args.begin(), "qpdf");
  return run_process(args);
}

// Three pages under a tree that passes down its MediaBox, Rotate and
// Resources; one page with boxes and rotation of its own, one with two
// content streams.
PdfBuilder base_file() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 3 /MediaBox [0 0 500 700] /Rotate 90 "
              "/Resources << /Font << /F1 8 0 R >> /ExtGState << /G1 << /CA 0.5 >> >> >> >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.flate_stream(4, "", "BT /F1 12 Tf 72 600 Td (Hello) Tj ET\n0 0 m 10 10 l S\n");
  b.object(10, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 7 0 R] /Count 2 /CropBox [5 5 400 600] >>");
  b.object(5, "<< /Type /Page /Parent 10 0 R /MediaBox [0 0 300 400] /CropBox [10 10 200 300] /Rotate -90 "
              "/Contents 6 0 R /Resources << /Font << /F1 8 0 R /F2 9 0 R >> /ExtGState << /G1 << >> >> >> >>");
  b.flate_stream(6, "", "q 1 0 0 1 10 10 cm /G1 gs BT /F2 9 Tf (two) Tj ET Q\n");
  b.object(7, "<< /Type /Page /Parent 10 0 R /Rotate 180 /Contents [4 0 R 6 0 R] >>");
  b.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  b.xref_table("/Root 1 0 R");
  return b;
}

// What qpdf makes of a file's pages: it pushes inherited attributes down
// to the pages of a linearized copy, whose JSON is read here.
json expected_pages(const TempDir& dir, const std::string& path) {
  const std::string linear = dir.file("oracle.pdf");
  ProcessResult l = qpdf({"--linearize", path, linear});
  EXPECT_TRUE(l.status == 0 || l.status == 3) << l.err;
  ProcessResult j = qpdf({"--json", linear});
  const json doc = json::parse(j.out);
  const json& objects = doc["qpdf"][1];
  auto resolve = [&](json v) {
    while (v.is_string() && v.get<std::string>().ends_with(" R")) v = objects["obj:" + v.get<std::string>()]["value"];
    return v;
  };
  json pages = json::array();
  for (const json& p : doc["pages"]) {
    const json page = resolve(p["object"]);
    const json media = resolve(page["/MediaBox"]);
    const json crop = page.contains("/CropBox") ? resolve(page["/CropBox"]) : media;
    int rotate = page.contains("/Rotate") ? resolve(page["/Rotate"]).get<int>() % 360 : 0;
    if (rotate < 0) rotate += 360;
    std::set<std::string> names;
    const json resources = resolve(page["/Resources"]);
    for (const char* category : {"/ColorSpace", "/ExtGState", "/Font", "/Pattern", "/Shading", "/XObject"}) {
      if (!resources.contains(category)) continue;
      const json entries = resolve(resources[category]);
      for (const auto& [key, value] : entries.items())
        names.insert(std::string(category).substr(1) + "/" + key.substr(1));
    }
    pages.push_back({{"media_box", media}, {"crop_box", crop}, {"rotate", rotate}, {"resources", names}});
  }
  return pages;
}

json probed(const std::string& path, std::vector<std::string> more = {}) {
  ProcessResult r = probe(path, more);
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return json();
  return json::parse(r.out);
}

TEST(MaldrinProbe, PagesMatchQpdfOnFilesItWrites) {
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  const std::string base = dir.file("base.pdf");
  write_file(base, base_file().str());
  std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"plain", {}}, {"objstm", {"--object-streams=generate"}}, {"linear", {"--linearize"}},
      {"objstm-linear", {"--object-streams=generate", "--linearize"}}};
  std::vector<std::string> files;
  for (const auto& [name, options] : variants) {
    std::vector<std::string> args = options;
    args.push_back(base);
    args.push_back(dir.file(name + ".pdf"));
    ASSERT_EQ(qpdf(args).status, 0) << name;
    files.push_back(dir.file(name + ".pdf"));
  }
  // An appended update that turns the first page and gives it resources of
  // its own (complete ones: lookups fall back on the tree's resources,
  // while qpdf replaces them wholesale).
  PdfBuilder updated = base_file();
  updated.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Rotate 270 /Resources << /Font << /F1 8 0 R "
                    "/F9 9 0 R >> /ExtGState << /G1 << >> >> >> >>");
  updated.xref_table("/Root 1 0 R");
  write_file(dir.file("updated.pdf"), updated.str());
  files.push_back(dir.file("updated.pdf"));

  for (const std::string& file : files) {
    const json expected = expected_pages(dir, file);
    const json got = probed(file);
    ASSERT_TRUE(got.is_object()) << file;
    EXPECT_EQ(got["pages"], expected) << file;
    EXPECT_EQ(got["repaired"], false) << file;
  }
}

TEST(MaldrinProbe, DamagedFilesLoadOrRepair) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t pages;
  };
  std::vector<Case> cases;
  {
    std::string s = base_file().str();
    const auto at = s.rfind("startxref\n");
    s.replace(s.find("trailer\n<<") + 10, 0, " /Prev " + std::to_string(s.rfind("xref\n", at)));
    cases.push_back({"Prev loop", s, 3});
  }
  {
    PdfBuilder b = base_file();
    for (int i = 0; i < 256; ++i) {
      b.object(20, "(" + std::to_string(i) + ")");
      b.xref_table("/Root 1 0 R");
    }
    cases.push_back({"257 sections", b.str(), 3});
  }
  {
    std::string s = base_file().str();
    s.erase(s.rfind("startxref"));
    cases.push_back({"no startxref", s, 3});
  }
  {
    std::string s = base_file().str();
    s.erase(s.rfind("xref\n"));
    cases.push_back({"no trailer, only the catalog", s, 3});
  }
  for (const Case& c : cases) {
    const std::string path = dir.file("damaged.pdf");
    write_file(path, c.bytes);
    const json got = probed(path);
    ASSERT_TRUE(got.is_object()) << c.name;
    EXPECT_EQ(got["pages"].size(), c.pages) << c.name;
    EXPECT_EQ(got["repaired"], true) << c.name;
  }
  // Nothing readable: a clear error.
  write_file(dir.file("junk.pdf"), "hello, world\n");
  ProcessResult r = probe(dir.file("junk.pdf"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdfprobe: cannot load " + dir.file("junk.pdf") + ": no readable structure\n");
}

// A page-tree root that lists itself first, then three intermediate nodes
// of four pages each; every page has a Flate content stream.
struct LoopingTree {
  PdfBuilder b;
  std::vector<std::uint64_t> nodes;    // offsets of the intermediate nodes
  std::vector<std::uint64_t> streams;  // offsets of the content streams
};

LoopingTree looping_tree() {
  LoopingTree t;
  t.b.object(1, "<< /Type /Catalog /Pages 5 0 R >>");
  t.b.object(5, "<< /Type /Pages /Kids [5 0 R 10 0 R 11 0 R 12 0 R] /Count 12 >>");
  std::uint64_t next = 20;
  for (std::uint64_t node = 10; node <= 12; ++node) {
    std::string kids;
    for (int i = 0; i < 4; ++i, next += 2) {
      kids += std::to_string(next) + " 0 R ";
      t.b.object(next, "<< /Type /Page /Parent " + std::to_string(node) + " 0 R /Contents " + std::to_string(next + 1) +
                           " 0 R >>");
      t.streams.push_back(t.b.flate_stream(next + 1, "", "0 0 m " + std::to_string(next) + " 10 l S\n"));
    }
    t.nodes.push_back(t.b.object(node, "<< /Type /Pages /Parent 5 0 R /Count 4 /Kids [" + kids + "] >>"));
  }
  t.b.xref_table("/Root 1 0 R");
  return t;
}

TEST(MaldrinProbe, DamagedPageTrees) {
  TempDir dir;
  const std::string path = dir.file("tree.pdf");
  {
    // The root's own entry among its kids is skipped; qpdf lists the same.
    LoopingTree t = looping_tree();
    write_file(path, t.b.str());
    const json got = probed(path);
    EXPECT_EQ(got["pages"].size(), 12u);
    EXPECT_EQ(got["repaired"], false);
    if (have_program("qpdf")) { EXPECT_EQ(qpdf({"--show-npages", path}).out, "12\n"); }
  }
  {
    // Bits flipped inside every content stream's data: the streams keep
    // their length, so every page stays and nothing is repaired.
    LoopingTree t = looping_tree();
    for (std::uint64_t at : t.streams) {
      const std::uint64_t data = t.b.str().find("stream\n", at) + 7;
      t.b.data()[data + 3] ^= 0x10;
      t.b.data()[data + 5] ^= 0x01;
    }
    write_file(path, t.b.str());
    const json got = probed(path);
    EXPECT_EQ(got["pages"].size(), 12u);
    EXPECT_EQ(got["repaired"], false);
  }
  {
    // Zeros over the second intermediate node: the first unreadable kid
    // ends the root's Kids, so the third node's pages are lost with it.
    LoopingTree t = looping_tree();
    const std::uint64_t at = t.nodes[1];
    t.b.overwrite(at, std::string(t.b.str().find("endobj", at) - at, '\0'));
    write_file(path, t.b.str());
    const json got = probed(path);
    EXPECT_EQ(got["pages"].size(), 4u);
  }
}

TEST(MaldrinProbe, EncryptedFilesMatchTheirDecryptedCopies) {
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  const std::string base = dir.file("base.pdf");
  write_file(base, base_file().str());
  struct Encryption {
    std::string name;
    std::vector<std::string> args;
  } encryptions[] = {
      {"R2", {"40"}},
      {"R3", {"128", "--use-aes=n"}},
      {"R4 RC4", {"128", "--use-aes=n", "--force-V4"}},
      {"R4 AESV2", {"128", "--use-aes=y"}},
      {"R5", {"256", "--force-R5"}},
      {"R6", {"256"}},
  };
  for (const auto& e : encryptions) {
    for (bool object_streams : {false, true}) {
      const std::string file = dir.file("enc.pdf");
      std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", "user", "owner"};
      args.insert(args.end(), e.args.begin(), e.args.end());
      args.push_back("--");
      if (object_streams) args.push_back("--object-streams=generate");
      args.push_back(base);
      args.push_back(file);
      ASSERT_EQ(qpdf(args).status, 0) << e.name;
      const std::string plain = dir.file("dec.pdf");
      ASSERT_EQ(qpdf({"--decrypt", "--password=user", file, plain}).status, 0) << e.name;
      const json expected = probed(plain);
      for (const char* password : {"user", "owner"}) {
        const std::string what = e.name + " " + password + (object_streams ? " objstm" : "");
        EXPECT_EQ(probed(file, {"--password", password}), expected) << what;
        for (int page = 1; page <= 3; ++page) {
          ProcessResult mine = probe(file, {"--password", password, "--page", std::to_string(page), "--content"});
          ProcessResult theirs = probe(plain, {"--page", std::to_string(page), "--content"});
          EXPECT_EQ(mine.status, 0) << what;
          EXPECT_FALSE(theirs.out.empty()) << what;
          EXPECT_EQ(mine.out, theirs.out) << what << " page " << page;
        }
      }
      ProcessResult wrong = probe(file, {"--password", "nope"});
      EXPECT_EQ(wrong.status, 1) << e.name;
      EXPECT_EQ(wrong.err, "pdfprobe: cannot load " + file + ": the file is password protected\n") << e.name;
    }
  }
}

TEST(MaldrinProbe, PageContentOperations) {
  TempDir dir;
  const std::string path = dir.file("content.pdf");
  write_file(path, base_file().str());
  ProcessResult r = probe(path, {"--page", "3", "--content"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "BT\n/F1 12 Tf\n72 600 Td\n<48656c6c6f> Tj\nET\n0 0 m\n10 10 l\nS\n"
            "q\n1 0 0 1 10 10 cm\n/G1 gs\nBT\n/F2 9 Tf\n<74776f> Tj\nET\nQ\n");
  ProcessResult missing = probe(path, {"--page", "4", "--content"});
  EXPECT_EQ(missing.status, 1);
}

TEST(MaldrinProbe, AMissingFileIsReported) {
  TempDir dir;
  ProcessResult r = probe(dir.file("absent.pdf"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pdfprobe: cannot read " + dir.file("absent.pdf") + "\n");
}

}  // namespace
