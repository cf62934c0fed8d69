// Reading input files and page lists.
#include "input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "render/open_document.hpp"

namespace sarnitex::cli {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sx-input-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(CliReadPdf, ReadsWholeFileAndRefusesMissingFilesAndFolders) {
  TempDir dir;
  const auto file = dir.path / "a.pdf";
  std::ofstream(file, std::ios::binary) << "%PDF-1.4\nbody";
  const auto bytes = cli_read_pdf(file.string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(support::as_chars(bytes->view()), "%PDF-1.4\nbody");

  const auto missing = (dir.path / "none.pdf").string();
  EXPECT_EQ(cli_read_pdf(missing).error(), missing + ": No such file or directory");
  EXPECT_EQ(cli_read_pdf(dir.path.string()).error(), dir.path.string() + ": Is a directory");
}

TEST(CliReadPdf, AcceptsTheBudgetExactlyAndRefusesOneByteMore) {
  TempDir dir;
  const auto file = dir.path / "big.pdf";
  { std::ofstream(file, std::ios::binary) << "%PDF-1.4"; }
  fs::resize_file(file, kMaxInputBytes + 1);  // sparse: nothing is written
  EXPECT_EQ(cli_read_pdf(file.string()).error(), file.string() + ": the file is larger than 512 MiB");
  // The boundary under a small budget (reading 512 MiB is slow under the sanitizers).
  fs::resize_file(file, 1000);
  const auto bytes = cli_read_pdf_within(file.string(), 1000);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 1000u);
  EXPECT_EQ(cli_read_pdf_within(file.string(), 999).error(), file.string() + ": the file is larger than 512 MiB");
}

TEST(CliReadPdf, StopsOneBytePastTheBudgetOnAStreamWithoutSize) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(5000, 'x');
  ASSERT_EQ(::write(fds[1], data.data(), data.size()), 5000);
  ::close(fds[1]);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  EXPECT_EQ(cli_read_pdf_within(path, 4999).error(), path + ": the file is larger than 512 MiB");
  ::close(fds[0]);
}

TEST(CliReadPdf, ReadsAPipeThatHasNoSize) {
  const auto bytes = cli_read_pdf("/dev/null");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());
}

TEST(CliOpenError, GivesTheStandardSentences) {
  using render::PdfLoadError;
  EXPECT_EQ(cli_open_error(PdfLoadError::not_readable("no header")), "the file is not a readable PDF: no header");
  EXPECT_EQ(cli_open_error(PdfLoadError::password_required()), "the document is protected by a password");
  EXPECT_EQ(cli_open_error(PdfLoadError::wrong_password()), "the password is incorrect");
  EXPECT_EQ(cli_open_error(PdfLoadError::unsupported_encryption("odd handler")), "odd handler");
}

TEST(ParsePageList, Accepts) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> pages;
  };
  const Case cases[] = {
      {"1,3,5-8", {0, 2, 4, 5, 6, 7}},
      {" 2 - 4 ", {1, 2, 3}},
      {"3,3", {2, 2}},
      {"+4", {3}},
      {"\xE3\x80\x80" "7\xC2\xA0", {6}},  // ideographic and no-break spaces are trimmed
      {"2-2", {1}},
  };
  for (const auto& c : cases) {
    const auto pages = parse_page_list(c.text);
    ASSERT_TRUE(pages) << c.text << ": " << pages.error();
    EXPECT_EQ(*pages, c.pages) << c.text;
  }
  const auto million = parse_page_list("1-1000000");
  ASSERT_TRUE(million);
  EXPECT_EQ(million->size(), 1'000'000u);
  EXPECT_EQ(million->back(), 999'999u);
}

TEST(ParsePageList, Refuses) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"0", "bad page number 0"},
      {"1,,2", "bad page number "},
      {"", "bad page number "},
      {"+", "bad page number +"},
      {"-", "bad page number -"},
      {"++1", "bad page number ++1"},
      {"-1", "bad page number -1"},
      {"1.5", "bad page number 1.5"},
      {"18446744073709551616", "bad page number 18446744073709551616"},
      {"5-3", "bad page range 5-3: it ends before it starts"},
      {"1-1000001", "bad page range 1-1000001: more than 1000000 pages"},
      {"2-x", "bad page number 2-x"},
      {"1-2-3", "bad page number 1-2-3"},
      {" 4 , x ", "bad page number x"},
      // Each range is within its cap, their sum is not.
      {"1-1000000,1", "bad page list: more than 1000000 pages in all"},
      {"1-600000,1-600000", "bad page list: more than 1000000 pages in all"},
  };
  for (const auto& c : cases) {
    const auto pages = parse_page_list(c.text);
    ASSERT_FALSE(pages) << c.text;
    EXPECT_EQ(pages.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace sarnitex::cli
