#include "support/file_write.hpp"

#include "support/bytes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

using namespace sarnitex::support;
namespace fs = std::filesystem;

namespace {
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryFiles) {
  fs::path dir = fs::temp_directory_path() / ("sarnitex-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path target = dir / "out.pdf";
  const std::string a = "first", b = "second version";
  ASSERT_TRUE(write_file_atomic(target, as_bytes(a)));
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(target, as_bytes(b)));
  EXPECT_EQ(slurp(target), b);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(WriteFileAtomic, FailureKeepsTheOldFileAndSaysWhy) {
  auto r = write_file_atomic("/nonexistent-folder-sarnitex/x.pdf", as_bytes(std::string_view("x")));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not create a temporary file in /nonexistent-folder-sarnitex"), std::string::npos);
}

TEST(AtomicFileWriter, StreamsPiecesReadsThemBackAndCommits) {
  fs::path dir = fs::temp_directory_path() / ("sarnitex-test-writer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path target = dir / "out.pdf";
  std::string expected;
  {
    auto w = AtomicFileWriter::create(target);
    ASSERT_TRUE(w);
    // Small pieces stay in the buffer, a piece larger than it goes straight to the file.
    const std::string small = "%PDF-1.7\n", large(3u << 20, 'x');
    for (const std::string* piece : {&small, &large, &small}) {
      w->write(as_bytes(*piece));
      expected += *piece;
    }
    EXPECT_EQ(w->size(), expected.size());
    std::string back(12, '\0');
    // A range across the file and the buffer.
    ASSERT_TRUE(w->read_back(expected.size() - 12, {reinterpret_cast<std::uint8_t*>(back.data()), back.size()}));
    EXPECT_EQ(back, expected.substr(expected.size() - 12));
    EXPECT_FALSE(w->read_back(expected.size() - 2, {reinterpret_cast<std::uint8_t*>(back.data()), back.size()}));
    EXPECT_FALSE(fs::exists(target));  // nothing at the target before the commit
    ASSERT_TRUE(w->commit());
  }
  EXPECT_EQ(slurp(target), expected);
  {
    // Dropped without a commit: the target keeps its bytes, no temporary file stays.
    auto w = AtomicFileWriter::create(target);
    ASSERT_TRUE(w);
    w->write(as_bytes(std::string_view("half")));
  }
  EXPECT_EQ(slurp(target), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(ReadFile, WholeFileOrWhyNot) {
  fs::path dir = fs::temp_directory_path() / ("sarnitex-test-read-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Small, empty, and large enough for the huge-page path.
  for (std::size_t size : {std::size_t{5}, std::size_t{0}, std::size_t{5u << 20}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(write_file_atomic(dir / "f", as_bytes(bytes)));
    auto r = read_file(dir / "f");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::string(as_chars(*r)), bytes) << size;
  }
  auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read " + (dir / "missing").string() + ": No such file or directory");
  auto folder = read_file(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "cannot read " + dir.string() + ": Is a directory");
  fs::remove_all(dir);
}
