// extract, combine and split end to end: pages and words of the written
// files, every refusal with nothing written, and the ways a write fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "assemble_fixture.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::assemble_test {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

using Pages = std::vector<std::string>;

ProcessOptions in_dir(const Fixture& f) {
  ProcessOptions options;
  options.cwd = f.dir.path();
  return options;
}

ProcessOptions closed_stdout() {
  ProcessOptions options;
  options.close_stdout_early = true;
  return options;
}

const std::string kExtractRefused =
    "the document's security settings don't allow extracting pages; open it with the owner password to make this "
    "change";
const std::string kSplitRefused =
    "the document's security settings don't allow splitting the document; open it with the owner password to make "
    "this change";

TEST(Extract, CopiesThePagesInTheOrderListed) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string out = f.dir.file("o.pdf");
  const ProcessResult r = f.run({"extract", f.five, "--pages", "3,1,1", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(page_texts(out), (Pages{"Page 3", "Page 1", "Page 1"}));
  EXPECT_TRUE(qpdf_check_clean(out));
  // A later --pages or --out is ignored: the first one counts.
  const ProcessResult again = f.run({"extract", f.five, "--pages", "5,4,2", "--out", out, "--pages", "1"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(page_texts(out), (Pages{"Page 5", "Page 4", "Page 2"}));
}

TEST(Extract, RefusesWithTheMessagesInOrderAndWritesNothing) {
  Fixture f;
  const std::string out = f.dir.file("o.pdf");
  const std::string missing = f.dir.file("missing.pdf");
  expect_refusals(f,
                  {
                      {{"extract"}, "extract: missing file"},
                      {{"extract", "--pages", "1"}, "extract: missing file"},
                      {{"extract", f.five, "--pages", "1"}, "extract: missing --out"},
                      {{"extract", f.five, "--pages", "1", "--out"}, "extract: --out needs a value"},
                      {{"extract", f.five, "--out", out}, "extract: missing --pages"},
                      {{"extract", f.five, "--out", out, "--pages"}, "extract: missing --pages"},
                      {{"extract", f.five, "--out", out, "--bogus", "1"}, "extract: unknown option --bogus"},
                      // The page list is checked before the file is read.
                      {{"extract", missing, "--pages", "5-3", "--out", out},
                       "bad page range 5-3: it ends before it starts"},
                      {{"extract", missing, "--pages", "0", "--out", out}, "bad page number 0"},
                      {{"extract", missing, "--pages", "1", "--out", out}, missing + ": No such file or directory"},
                      {{"extract", f.five, "--pages", "2,6", "--out", out},
                       "page 6 does not exist"},
                      {{"extract", f.five, "--pages", "1-1000000,1", "--out", out},
                       "bad page list: more than 1000000 pages in all"},
                  },
                  {out});
}

TEST(Extract, NotAPdfAndDamagedFilesAreRefused) {
  Fixture f;
  const std::string out = f.dir.file("o.pdf");
  const std::string junk = f.dir.file("junk.pdf");
  write_file(junk, "%PDF-1.7\nthis is not a document\n");
  const ProcessResult r = f.run({"extract", junk, "--pages", "1", "--out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("sarnitex-cli: the file is not a readable PDF: ")) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(Split, WritesAndPrintsEveryPartInPageOrder) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string report = f.dir.file("report.pdf");
  fs::copy_file(f.five, report);
  const ProcessResult r = f.run({"split", "report.pdf", "--every", "2"}, in_dir(f));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "./report-p1-2.pdf\n./report-p3-4.pdf\n./report-p5.pdf\n");
  EXPECT_EQ(page_texts(f.dir.file("report-p1-2.pdf")), (Pages{"Page 1", "Page 2"}));
  EXPECT_EQ(page_texts(f.dir.file("report-p3-4.pdf")), (Pages{"Page 3", "Page 4"}));
  EXPECT_EQ(page_texts(f.dir.file("report-p5.pdf")), (Pages{"Page 5"}));
  EXPECT_TRUE(qpdf_check_clean(f.dir.file("report-p5.pdf")));

  // --before into a folder made with its parents; the stem keeps inner dots.
  const std::string scan = f.dir.file("scan.final.pdf");
  fs::copy_file(f.five, scan);
  const ProcessResult before = f.run({"split", scan, "--before", "3", "--out-dir", "deep/parts"}, in_dir(f));
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out, "deep/parts/scan.final-p1-2.pdf\ndeep/parts/scan.final-p3-5.pdf\n");
  EXPECT_EQ(page_texts(f.dir.file("deep/parts/scan.final-p3-5.pdf")), (Pages{"Page 3", "Page 4", "Page 5"}));
  struct stat info {};
  ASSERT_EQ(::stat(f.dir.file("deep").c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
}

TEST(Split, RefusesWithTheTableMessages) {
  Fixture f;
  const std::string every = "bad --every: expected a positive whole number of pages, got ";
  const std::string either = "split: give either --every N or --before PAGES";
  const std::string blocker = f.dir.file("blocker");
  write_file(blocker, "a file where a folder should be");
  expect_refusals(f,
                  {
                      {{"split"}, "split: missing file"},
                      {{"split", "--every", "2"}, "split: missing file"},
                      {{"split", f.five}, either},
                      {{"split", f.five, "--every", "2", "--before", "3"}, either},
                      {{"split", f.five, "--every"}, either},
                      {{"split", f.five, "--every", "0"}, every + "0"},
                      {{"split", f.five, "--every", "-1"}, every + "-1"},
                      {{"split", f.five, "--every", "two"}, every + "two"},
                      {{"split", f.five, "--every", "+"}, every + "+"},
                      {{"split", f.five, "--every", ""}, every},
                      {{"split", f.five, "--every", "18446744073709551616"}, every + "18446744073709551616"},
                      {{"split", f.five, "--before", "3-1"}, "bad page range 3-1: it ends before it starts"},
                      {{"split", f.five, "--every", "2", "--out-dir"}, "split: --out-dir needs a value"},
                      {{"split", f.dir.file("none.pdf"), "--every", "2"},
                       f.dir.file("none.pdf") + ": No such file or directory"},
                      {{"split", f.five, "--every", "2", "--out-dir", blocker + "/parts"},
                       "split: --out-dir " + blocker + "/parts: Not a directory"},
                  },
                  {f.dir.file("five-p1-2.pdf"), blocker + "/parts"});
  // "+2" is two pages a part; a count past the end is one part.
  const ProcessResult plus = f.run({"split", f.five, "--every", "+9", "--out-dir", f.dir.file("p")});
  EXPECT_EQ(plus.status, 0) << plus.err;
  EXPECT_EQ(plus.out, f.dir.file("p") + "/five-p1-5.pdf\n");
}

TEST(Split, WritesEveryPartWhenStandardOutputFails) {
  Fixture f;
  // A reader that goes away after the first line: every part is still
  // written and the run ends silently with status 0.
  const ProcessResult piped = f.shell("\"$CLI\" split five.pdf --every 1 | head -1");
  EXPECT_EQ(piped.out, "./five-p1.pdf\n");
  const ProcessResult closed = f.run({"split", f.five, "--every", "1", "--out-dir", f.dir.file("c")},
                                     closed_stdout());
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(closed.err, "");
  for (int n = 1; n <= 5; ++n) {
    EXPECT_TRUE(fs::exists(f.dir.file(fmt::format("five-p{}.pdf", n)))) << n;
    EXPECT_TRUE(fs::exists(f.dir.file(fmt::format("c/five-p{}.pdf", n)))) << n;
  }
  // Any other output failure is reported after the parts were written.
  const ProcessResult full = f.shell("\"$CLI\" split five.pdf --every 2 --out-dir full > /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "sarnitex-cli: stdout: No space left on device\n");
  EXPECT_TRUE(fs::exists(f.dir.file("full/five-p5.pdf")));
}

TEST(Combine, JoinsWholeDocumentsInOrder) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string two = f.dir.file("two.pdf");
  write_file(two, numbered_document(2));
  const std::string out = f.dir.file("c.pdf");
  const ProcessResult r = f.run({"combine", two, f.five, "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(page_texts(out), (Pages{"Page 1", "Page 2", "Page 1", "Page 2", "Page 3", "Page 4", "Page 5"}));
  EXPECT_TRUE(qpdf_check_clean(out));
  // The same file twice, written over one of its inputs.
  const ProcessResult twice = f.run({"combine", two, two, "--out", two});
  ASSERT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(page_texts(two), (Pages{"Page 1", "Page 2", "Page 1", "Page 2"}));
  EXPECT_TRUE(qpdf_check_clean(two));
}

TEST(Combine, RefusesWithTheTableMessages) {
  Fixture f;
  const std::string out = f.dir.file("c.pdf");
  const std::string missing = f.dir.file("none.pdf");
  const std::string junk = f.dir.file("junk.pdf");
  write_file(junk, "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n");
  std::vector<Refusal> cases = {
      {{"combine", f.five, "--out", out}, "combine: give at least two input files"},
      {{"combine", f.five, f.five}, "combine: missing --out"},
      {{"combine", f.five, f.five, "--out"}, "combine: --out needs a value"},
      {{"combine", f.five, f.five, "--out", "--full"},
       "combine: --out needs a value and `--full` is another option; write `./--full` for a file of that name"},
      {{"combine", f.five, missing, junk, "--out", out}, missing + ": No such file or directory"},
  };
  if (const std::string locked = f.encrypted("b.pdf", {}); !locked.empty())
    cases.push_back({{"combine", f.five, locked, "--out", out}, "couldn't use b: it is password-protected"});
  expect_refusals(f, cases, {out});
  // A file that opens but has no pages fails in the engine.
  const ProcessResult broken = f.run({"combine", f.five, junk, "--out", out});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "sarnitex-cli: the document has no page tree\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST(Permissions, ExtractAndSplitNeedCopyAndAssembleOrTheOwner) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string locked = f.encrypted("locked.pdf", {"--extract=n", "--assemble=n"});
  const std::string out = f.dir.file("o.pdf");
  expect_refusals(f,
                  {
                      {{"extract", locked, "--pages", "1", "--out", out}, "the document is protected by a password"},
                      {{"extract", locked, "--pages", "1", "--out", out, "--password", "x"},
                       "the password is incorrect"},
                      {{"extract", locked, "--pages", "1", "--out", out, "--password", "u"}, kExtractRefused},
                      {{"split", locked, "--every", "2", "--password", "u", "--out-dir", f.dir.file("parts")},
                       kSplitRefused},
                  },
                  {out, f.dir.file("parts")});
  const ProcessResult owner = f.run({"extract", locked, "--pages", "2,1", "--out", out, "--password", "o"});
  ASSERT_EQ(owner.status, 0) << owner.err;
  // Outputs are never encrypted.
  EXPECT_EQ(page_texts(out), (Pages{"Page 2", "Page 1"}));
  const ProcessResult split =
      f.run({"split", locked, "--before", "5", "--password", "o", "--out-dir", f.dir.file("parts")});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(page_texts(f.dir.file("parts/locked-p5.pdf")), (Pages{"Page 5"}));
}

// ---- writing the output

TEST(Writes, FailedWritesLeaveNothingBehind) {
  Fixture f;
  if (::geteuid() == 0) {
    // Permissions do not bind root: the program runs as nobody.
    if (!testsupport::have_program("setpriv")) GTEST_SKIP() << "permissions do not bind root";
    f.runner = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::permissions(f.dir.path(), fs::perms::all);
  }
  const std::string locked_dir = f.dir.file("ro");
  fs::create_directory(locked_dir);
  fs::permissions(locked_dir, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string target = f.dir.file("kept.pdf");
  write_file(target, "old bytes");
  ::chmod(target.c_str(), 0444);
  expect_refusals(f,
                  {
                      {{"extract", f.five, "--pages", "1", "--out", locked_dir + "/o.pdf"},
                       locked_dir + "/o.pdf: Permission denied"},
                      {{"combine", f.five, f.five, "--out", target},
                       target + ": the file is read-only; save a copy with Save As"},
                      {{"split", f.five, "--every", "2", "--out-dir", locked_dir},
                       locked_dir + "/five-p1-2.pdf: Permission denied"},
                  },
                  {});
  EXPECT_TRUE(fs::is_empty(locked_dir));
  EXPECT_EQ(read_file(target), "old bytes");
  fs::permissions(locked_dir, fs::perms::owner_all);
}

TEST(Writes, AFileSizeLimitKeepsTheOldTargetWhole) {
  Fixture f;
  // A document well over 64 KiB once written.
  write_file(f.dir.file("big.pdf"), numbered_document(600));
  write_file(f.dir.file("target.pdf"), "the old target");
  const ProcessResult r =
      f.shell("trap '' XFSZ; ulimit -f 64; \"$CLI\" extract big.pdf --pages 1-600 --out target.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sarnitex-cli: target.pdf: File too large\n");
  EXPECT_EQ(read_file(f.dir.file("target.pdf")), "the old target");
  for (const auto& entry : fs::directory_iterator(f.dir.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".sarnitex-tmp")) << entry.path();
}

TEST(Writes, ModesGroupsAndLinks) {
  Fixture f;
  // A new file gets 0666 less the umask; a replaced one keeps its mode.
  const ProcessResult fresh = f.shell("umask 027; \"$CLI\" extract five.pdf --pages 1 --out new.pdf");
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  struct stat info {};
  ASSERT_EQ(::stat(f.dir.file("new.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  ::chmod(f.dir.file("new.pdf").c_str(), 0604);
  const ProcessResult replaced = f.shell("umask 077; \"$CLI\" extract five.pdf --pages 2 --out new.pdf");
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  ASSERT_EQ(::stat(f.dir.file("new.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0604u);

  // A symbolic link as target is replaced by a regular file; the file it
  // named stays as it was.
  write_file(f.dir.file("named.pdf"), "named by the link");
  fs::create_symlink(f.dir.file("named.pdf"), f.dir.file("link.pdf"));
  const ProcessResult linked = f.run({"combine", f.five, f.five, "--out", f.dir.file("link.pdf")});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_FALSE(fs::is_symlink(f.dir.file("link.pdf")));
  EXPECT_TRUE(read_file(f.dir.file("link.pdf")).starts_with("%PDF-"));
  EXPECT_EQ(read_file(f.dir.file("named.pdf")), "named by the link");
}

}  // namespace
}  // namespace sarnitex::assemble_test
