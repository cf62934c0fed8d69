#include "check_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/process.hpp"

namespace sarnitex::cli {
namespace {

using testsupport::TempDir;
using testsupport::write_file;

TEST(CheckFiles, PdfExtension) {
  struct Case {
    const char* path;
    bool pdf;
  };
  const Case cases[] = {
      {"a.pdf", true},     {"x.PDF", true},      {"y.Pdf", true},      {"dir/a.pdf", true},
      {"a.pdf/", true},    {"a.pdf/.", true},    {".pdf", false},      {"dir/.pdf", false},
      {"a.pdf.txt", false}, {"a.pdfx", false},   {"pdf", false},       {"..", false},
      {"a/..", false},     {"/", false},         {"..pdf", true},      {"a.p\xc4\x91" "f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_pdf_extension(c.path), c.pdf) << c.path;
}

TEST(CheckFiles, PathOrderGoesByComponents) {
  // Each list is in order.
  const std::vector<std::vector<std::string>> orders = {
      {"a/x.pdf", "a-b/x.pdf"},
      {"/z", "./a", "../a", "a"},
      {"a/b", "a/b/c", "a/c"},
      {"B", "a", "\xc3\xa9"},
  };
  for (const auto& order : orders)
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      EXPECT_TRUE(path_less(order[i], order[i + 1])) << order[i] << " < " << order[i + 1];
      EXPECT_FALSE(path_less(order[i + 1], order[i])) << order[i + 1] << " < " << order[i];
    }
  // Equal however written.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"a//b", "a/b"}, {"a/./b", "a/b"}, {"a/b/", "a/b"}, {"./a", ".//a"}}) {
    EXPECT_FALSE(path_less(a, b)) << a << " " << b;
    EXPECT_FALSE(path_less(b, a)) << a << " " << b;
  }
}

TEST(CheckFiles, FindsPdfNamesThroughFoldersAndLoops) {
  TempDir dir;
  const std::string root = dir.path();
  std::filesystem::create_directories(root + "/d/sub");
  for (const char* name : {"d/x.PDF", "d/y.Pdf", "d/.pdf", "d/a.pdf.txt", "d/sub/b.pdf", "top.pdf", "note.txt"})
    write_file(root + "/" + name, "");
  std::filesystem::create_directory_symlink(root + "/d", root + "/d/sub/loop");   // back to an ancestor
  std::filesystem::create_directory_symlink(root + "/d/sub", root + "/d/again");  // a second way into sub

  std::vector<std::string> warnings;
  const auto found = find_check_files({root + "/d", root + "/top.pdf", root + "/gone.pdf", root + "/note.txt"},
                                      [&](std::string_view line) { warnings.emplace_back(line); });
  EXPECT_TRUE(warnings.empty());
  // Each real folder is listed once, whichever way is met first; the
  // missing file is kept and runs to its own read error.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_TRUE(found[0] == root + "/d/sub/b.pdf" || found[0] == root + "/d/again/b.pdf") << found[0];
  EXPECT_EQ(found[1], root + "/d/x.PDF");
  EXPECT_EQ(found[2], root + "/d/y.Pdf");
  EXPECT_EQ(found[3], root + "/gone.pdf");
  EXPECT_EQ(found[4], root + "/top.pdf");
}

TEST(CheckFiles, NamedTwiceRunsTwice) {
  TempDir dir;
  write_file(dir.file("a.pdf"), "");
  const auto found = find_check_files({dir.file("a.pdf"), dir.path() + "//a.pdf"}, [](std::string_view) {});
  ASSERT_EQ(found.size(), 2u);
  // Equal paths keep the order they were found in (the last given first).
  EXPECT_EQ(found[0], dir.path() + "//a.pdf");
  EXPECT_EQ(found[1], dir.file("a.pdf"));
}

TEST(CheckFiles, UnreadableEntriesAreSkippedQuietly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root resolves every folder";
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/locked/inner");
  write_file(dir.path() + "/locked/inner/a.pdf", "");
  // A folder reached through "locked/inner/.." that cannot be searched.
  std::filesystem::permissions(dir.path() + "/locked", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
  std::vector<std::string> warnings;
  const auto found = find_check_files({dir.path() + "/locked"}, [&](std::string_view l) { warnings.emplace_back(l); });
  std::filesystem::permissions(dir.path() + "/locked", std::filesystem::perms::owner_all);
  // Listing works without search permission, but the entries cannot be
  // examined: "inner" is not a .pdf and is not a folder to stat.
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace sarnitex::cli
