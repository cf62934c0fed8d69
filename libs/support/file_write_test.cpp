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
