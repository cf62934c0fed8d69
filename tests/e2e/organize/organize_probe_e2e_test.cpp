// Page organization through pdfprobe: page operations and imports on real
// and made files, checked with qpdf, pdfinfo and pdftotext; output files
// written through the atomic writer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <iterator>
#include <regex>
#include <sstream>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::PdfBuilder;
using testsupport::ProcessResult;
using testsupport::TempDir;

ProcessResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::built_program("tests/tools/pdfprobe")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_process(argv);
}

bool have_oracles() {
  return testsupport::have_program("qpdf") && testsupport::have_program("pdfinfo") &&
         testsupport::have_program("pdftotext");
}

struct PageInfo {
  double width = 0, height = 0;
  int rotation = 0;
};

std::vector<PageInfo> page_infos(const std::string& path) {
  auto r = testsupport::run_process({"pdfinfo", "-f", "1", "-l", "100000", path});
  std::vector<PageInfo> out;
  const std::regex size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+))"), rot(R"(Page\s+(\d+) rot:\s+(\d+))");
  std::smatch m;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, size)) out.push_back({std::stod(m[2]), std::stod(m[3]), 0});
    else if (std::regex_search(line, m, rot) && !out.empty()) out.back().rotation = std::stoi(m[2]);
  }
  return out;
}

// The words of one page, sorted: a turned page reads in another order.
std::vector<std::string> page_words(const std::string& path, std::size_t page) {
  const std::string p = std::to_string(page);
  std::istringstream text(testsupport::run_process({"pdftotext", "-q", "-f", p, "-l", p, path, "-"}).out);
  std::vector<std::string> words{std::istream_iterator<std::string>(text), std::istream_iterator<std::string>()};
  std::sort(words.begin(), words.end());
  return words;
}

bool has_words(const std::vector<std::string>& words, std::initializer_list<std::string> wanted) {
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& w) { return std::find(words.begin(), words.end(), w) != words.end(); });
}

int qpdf_check(const std::string& path) {
  // 0: fine, 3: warnings only, 2: errors.
  return testsupport::run_process({"qpdf", "--check", path}).status;
}

std::vector<std::string> corpus(std::size_t n) {
  std::vector<std::string> out;
  for (const char* root : {"/usr/share/doc/texlive-doc/latex", "/usr/share/doc"}) {
    if (!fs::exists(root)) continue;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator() && out.size() < n; ++it)
      if (it->path().extension() == ".pdf" && fs::file_size(it->path()) < (4u << 20)) out.push_back(it->path());
    if (out.size() >= n) break;
  }
  return out;
}

TEST(OrganizeProbe, ReorderRotateAndBlankOnRealFiles) {
  if (!have_oracles()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  TempDir dir;
  const std::vector<std::string> files = corpus(3);
  if (files.empty()) GTEST_SKIP() << "no PDF files under /usr/share/doc";
  for (const std::string& file : files) {
    const std::vector<PageInfo> in = page_infos(file);
    const std::size_t n = in.size();
    if (n < 2) continue;
    const bool clean_input = qpdf_check(file) != 2;
    // pdftotext may order a turned page's words apart from the upright page's
    // (sub- and superscripts), so the turned page is held against qpdf's
    // turn of the same page.
    const std::string turned = dir.file("turned.pdf");
    ASSERT_EQ(testsupport::run_process({"qpdf", "--rotate=+90:1", file, turned}).status % 3, 0) << file;
    for (const bool full : {false, true}) {
      const std::string out = dir.file(full ? "full.pdf" : "inc.pdf");
      std::vector<std::string> args{file, "--organize", "--rotate", "1:90", "--move", fmt::format("{}:1", n),
                                    "--insert-blank", "2", "--out", out};
      if (full) args.push_back("--full");
      auto r = probe(args);
      ASSERT_EQ(r.status, 0) << file << ": " << r.err;
      EXPECT_EQ(json::parse(r.out)["pages"], n + 1);
      if (clean_input) { EXPECT_NE(qpdf_check(out), 2) << file; }
      // The new order: the last page, the blank page, then pages 1 to n-1.
      const std::vector<PageInfo> got = page_infos(out);
      ASSERT_EQ(got.size(), n + 1) << file;
      const std::vector<std::size_t> from = [&] {
        std::vector<std::size_t> v{n - 1, n};
        for (std::size_t i = 0; i + 1 < n; ++i) v.push_back(i);
        return v;
      }();
      for (std::size_t k = 0; k < from.size(); ++k) {
        if (from[k] == n) {
          EXPECT_EQ(got[k].width, 612);
          EXPECT_EQ(got[k].height, 792);
          EXPECT_TRUE(page_words(out, k + 1).empty());
          continue;
        }
        const PageInfo& was = in[from[k]];
        EXPECT_EQ(got[k].width, was.width) << file << " page " << k + 1;
        EXPECT_EQ(got[k].rotation, (was.rotation + (from[k] == 0 ? 90 : 0)) % 360) << file << " page " << k + 1;
        EXPECT_EQ(page_words(out, k + 1), from[k] == 0 ? page_words(turned, 1) : page_words(file, from[k] + 1))
            << file << " page " << k + 1;
      }
      if (!full) {
        const std::string before = testsupport::read_file(file), after = testsupport::read_file(out);
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the update begins with the input's bytes";
      }
    }
  }
}

TEST(OrganizeProbe, ImportMatchesQpdfPages) {
  if (!have_oracles()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  const std::vector<std::string> files = corpus(2);
  if (files.size() < 2) GTEST_SKIP() << "two PDF files are needed";
  TempDir dir;
  const std::string& a = files[0];
  const std::string& b = files[1];
  auto r = probe({a, "--organize", "--import", b + "@2", "--out", dir.file("ours.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(testsupport::run_process({"qpdf", a, "--pages", a, "1", b, a, "2-z", "--", dir.file("theirs.pdf")}).status, 0);
  const auto ours = page_infos(dir.file("ours.pdf")), theirs = page_infos(dir.file("theirs.pdf"));
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t p = 1; p <= ours.size(); ++p) {
    EXPECT_EQ(ours[p - 1].width, theirs[p - 1].width) << p;
    EXPECT_EQ(page_words(dir.file("ours.pdf"), p), page_words(dir.file("theirs.pdf"), p)) << p;
  }
}

// A source with a three-level tree (inherited Resources, MediaBox and
// Rotate, a kid cycle), a field with widgets on pages 1 and 2, two layers
// of which one is off, and links to page 1 and page 3.
std::string form_source() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] >> "
              "/OCProperties << /OCGs [30 0 R 31 0 R] /D << /ON [30 0 R] /OFF [31 0 R] >> >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 400] "
              "/Resources << /Font << /F1 40 0 R >> /Properties << /L1 30 0 R /L2 31 0 R >> >> >>");
  b.object(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 2 0 R] /Count 2 /Rotate 90 >>");
  b.object(4, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R /Annots [21 0 R 23 0 R] >>");
  b.object(5, "<< /Type /Page /Parent 3 0 R /Contents 11 0 R /Annots [22 0 R] >>");
  b.object(6, "<< /Type /Page /Parent 2 0 R /Contents 12 0 R /Annots [24 0 R] >>");
  for (int i = 0; i < 3; ++i)
    b.stream(10 + i, "", fmt::format("/OC /L1 BDC BT /F1 12 Tf 50 50 Td (Source page {}) Tj ET EMC /OC /L2 BDC EMC", i + 1));
  b.object(20, "<< /FT /Tx /T (Text1) /Kids [21 0 R 22 0 R] >>");
  b.object(21, "<< /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /Parent 20 0 R /P 4 0 R >>");
  b.object(22, "<< /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /Parent 20 0 R /P 5 0 R >>");
  b.object(23, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [4 0 R /Fit] >>");
  b.object(24, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [4 0 R /Fit] >> >>");
  b.object(30, "<< /Type /OCG /Name (Shown) >>");
  b.object(31, "<< /Type /OCG /Name (Hidden) >>");
  b.object(40, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.xref_table("/Root 1 0 R");
  return b.str();
}

// A one-page target whose own field is named Text1.
std::string form_target() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] /Contents 4 0 R "
              "/Resources << /Font << /F1 6 0 R >> >> >>");
  b.stream(4, "", "BT /F1 12 Tf 50 50 Td (Target page) Tj ET");
  b.object(5, "<< /FT /Tx /T (Text1) /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>");
  b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.xref_table("/Root 1 0 R");
  return b.str();
}

json qpdf_json(const std::string& path, const std::string& key) {
  auto r = testsupport::run_process({"qpdf", "--json", "--json-key=" + key, path});
  return r.status == 0 || r.status == 3 ? json::parse(r.out) : json::object();
}

TEST(OrganizeProbe, ImportBringsFieldsLayersAndInheritedValues) {
  if (!have_oracles()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  TempDir dir;
  testsupport::write_file(dir.file("a.pdf"), form_source());
  testsupport::write_file(dir.file("t.pdf"), form_target());
  auto r = probe({dir.file("t.pdf"), "--organize", "--import", dir.file("a.pdf") + "@2", "--import",
                  dir.file("a.pdf") + "#2@5", "--out", dir.file("o.pdf"), "--full"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json result = json::parse(r.out);
  EXPECT_EQ(result["pages"], 5);
  EXPECT_EQ(result["renamed_fields"], json::parse(R"([["Text1","Text1-1"],["Text1","Text1-2"]])"));
  EXPECT_NE(qpdf_check(dir.file("o.pdf")), 2);

  // Inherited values on every new page; the words show the order.
  const auto pages = page_infos(dir.file("o.pdf"));
  ASSERT_EQ(pages.size(), 5u);
  const std::vector<int> rotation = {0, 90, 90, 0, 90};
  for (std::size_t p = 1; p < 5; ++p) {
    EXPECT_EQ(pages[p].width, 300) << p;
    EXPECT_EQ(pages[p].rotation, rotation[p]) << p;
  }
  EXPECT_TRUE(has_words(page_words(dir.file("o.pdf"), 1), {"Target"}));
  EXPECT_TRUE(has_words(page_words(dir.file("o.pdf"), 3), {"Source", "2"}));
  EXPECT_TRUE(has_words(page_words(dir.file("o.pdf"), 4), {"Source", "3"}));
  EXPECT_TRUE(has_words(page_words(dir.file("o.pdf"), 5), {"Source", "2"}));

  // Fields: the renamed copies, the second with only the page-2 widget.
  const json fields = qpdf_json(dir.file("o.pdf"), "acroform")["acroform"]["fields"];
  std::map<std::string, int> widgets;
  for (const json& f : fields) widgets[f["fullname"].get<std::string>()]++;
  EXPECT_EQ(widgets, (std::map<std::string, int>{{"Text1", 1}, {"Text1-1", 2}, {"Text1-2", 1}}));

  // Both layers declared, the hidden one off (once per import).
  const json objects = qpdf_json(dir.file("o.pdf"), "qpdf")["qpdf"][1];
  const json root = objects["trailer"]["value"]["/Root"];
  const json catalog = objects["obj:" + root.get<std::string>()]["value"];
  const json ocp = catalog["/OCProperties"];
  EXPECT_EQ(ocp["/OCGs"].size(), 4u);
  EXPECT_EQ(ocp["/D"]["/OFF"].size(), 2u);
  EXPECT_EQ(ocp["/D"]["/ON"].size(), 2u);
}

TEST(OrganizeProbe, RefusalsWriteNothing) {
  TempDir dir;
  testsupport::write_file(dir.file("t.pdf"), form_target());
  PdfBuilder deep;
  deep.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  deep.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  deep.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /X [100 0 R] >>");
  for (int i = 0; i < 140; ++i) deep.object(100 + i, fmt::format("[{} 0 R]", 101 + i));
  deep.xref_table("/Root 1 0 R");
  testsupport::write_file(dir.file("deep.pdf"), deep.str());

  struct Case {
    std::vector<std::string> ops;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {{"--insert-blank", "1:0x792"}, "invalid page size"},
      {{"--insert-blank", "1:nanx792"}, "invalid page size"},
      {{"--insert-blank", "1:14400.5x792"}, "invalid page size"},
      {{"--rotate", "1:45"}, "rotation must be a multiple of 90 degrees"},
      {{"--rotate", "2:90"}, "page 2 does not exist"},
      {{"--reverse", "1"}, "reversing needs at least two pages"},
      {{"--import", dir.file("deep.pdf") + "@1"}, "the pages refer to objects nested more than 256 levels deep"},
      {{"--rotate", "1:90", "--import", dir.file("t.pdf") + "#2@1"}, "page 2 does not exist"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{dir.file("t.pdf"), "--organize"};
    args.insert(args.end(), c.ops.begin(), c.ops.end());
    args.insert(args.end(), {"--out", dir.file("o.pdf")});
    auto r = probe(args);
    EXPECT_EQ(r.status, 1) << c.sentence;
    EXPECT_EQ(r.err, c.sentence + "\n");
    EXPECT_FALSE(fs::exists(dir.file("o.pdf"))) << c.sentence;
  }
}

TEST(OrganizeProbe, OutputFilesGoThroughTheAtomicWriter) {
  TempDir dir;
  const std::string input = dir.file("t.pdf");
  testsupport::write_file(input, form_target());
  auto leftovers = [&](const std::string& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().string().ends_with(".sarnitex-tmp")) ++n;
    return n;
  };

  // A read-only target is refused and kept.
  const std::string ro = dir.file("ro.pdf");
  testsupport::write_file(ro, "old");
  ::chmod(ro.c_str(), 0444);
  auto r = probe({input, "--organize", "--out", ro});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ro + ": the file is read-only; save a copy with Save As\n");
  EXPECT_EQ(testsupport::read_file(ro), "old");

  // A link target becomes a file; the linked file stays as it was.
  const std::string real = dir.file("real.pdf"), link = dir.file("link.pdf");
  testsupport::write_file(real, "linked");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, link);
  ASSERT_EQ(probe({input, "--organize", "--out", link}).status, 0);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testsupport::read_file(real), "linked");
  struct stat st {};
  ::stat(link.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(leftovers(dir.path()), 0u);

  // A full 64 KiB file system: the system's reason, the old file kept.
  const std::string small = dir.file("small");
  fs::create_directory(small);
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  const std::string target = small + "/out.pdf";
  testsupport::write_file(target, "old");
  std::string big;
  for (int i = 0; i < 400; ++i) big += fmt::format("<< /Filler ({:0>200}) >>", i);
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /X [" + big + "] >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>");
  b.xref_table("/Root 1 0 R");
  testsupport::write_file(dir.file("big.pdf"), b.str());
  r = probe({dir.file("big.pdf"), "--organize", "--out", target, "--full"});
  const std::string kept = testsupport::read_file(target);
  const std::size_t left = leftovers(small);
  ::umount(small.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, target + ": No space left on device\n");
  EXPECT_EQ(kept, "old");
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace sarnitex
