#include "support/file_write.hpp"

#include "support/bytes.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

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
  EXPECT_EQ(r.error(), "No such file or directory");
}

namespace {

// A private folder for one test, removed afterwards.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& tag)
      : path(fs::temp_directory_path() / ("sarnitex-save-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }
};

void put(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs `body` in a child process as the unprivileged user nobody; its
// exit status is the result.
int as_nobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace

TEST(SaveAtomically, TemporaryNamePrefix) {
  const std::string two_byte(100, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/docs/report.pdf", "report.pdf"},
      {"out.pdf", "out.pdf"},
      {"/d/" + std::string(200, 'a'), std::string(128, 'a')},
      // 42 three-byte characters fill 126 bytes; the next would pass 128.
      {"/d/" + [] { std::string s; for (int i = 0; i < 50; ++i) s += "\xE2\x82\xAC"; return s; }(),
       [] { std::string s; for (int i = 0; i < 42; ++i) s += "\xE2\x82\xAC"; return s; }()},
      {"/d/a\xFF" "b", "save"},
      {"/d/..", "save"},
      {"/", "save"},
  };
  for (const auto& [target, prefix] : cases) EXPECT_EQ(temporary_name_prefix(target), prefix) << target;
}

TEST(SaveAtomically, ReplacesKeepingModeAndLeavesNothingBehind) {
  Folder f("mode");
  const fs::path target = f.path / "out.pdf";
  put(target, "old", 0640);
  ASSERT_TRUE(save_atomically(target, as_bytes(std::string_view("new"))));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  // Set-id and sticky bits are never carried over.
  ::chmod(target.c_str(), 06755);
  ASSERT_TRUE(save_atomically(target, {}));
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(f.entries(), 1u);
}

TEST(SaveAtomically, NewFileTakesTheUmask) {
  Folder f("umask");
  const mode_t old = ::umask(027);
  auto r = save_atomically(f.path / "new.pdf", as_bytes(std::string_view("x")));
  ::umask(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(mode_of(f.path / "new.pdf"), 0640u);
}

TEST(SaveAtomically, BareFileNameGoesToTheCurrentFolder) {
  Folder f("bare");
  const fs::path before = fs::current_path();
  fs::current_path(f.path);
  auto r = save_atomically("out.pdf", as_bytes(std::string_view("x")));
  fs::current_path(before);
  ASSERT_TRUE(r);
  EXPECT_EQ(slurp(f.path / "out.pdf"), "x");
  EXPECT_EQ(f.entries(), 1u);
}

TEST(SaveAtomically, RefusalsAndFailuresKeepTheTarget) {
  Folder f("refuse");
  const fs::path ro = f.path / "ro.pdf";
  put(ro, "old", 0444);
  auto r = save_atomically(ro, as_bytes(std::string_view("new")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the file is read-only; save a copy with Save As");
  EXPECT_EQ(r.error().code, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(slurp(ro), "old");

  // A folder as target fails at the rename, leaving no temporary file.
  fs::create_directory(f.path / "dir");
  r = save_atomically(f.path / "dir", as_bytes(std::string_view("new")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Is a directory");
  EXPECT_EQ(f.entries(), 2u);
}

TEST(SaveAtomically, SymbolicLinkBecomesAFile) {
  Folder f("link");
  const fs::path real = f.path / "real.pdf", link = f.path / "link.pdf";
  put(real, "linked", 0604);
  fs::create_symlink(real, link);
  ASSERT_TRUE(save_atomically(link, as_bytes(std::string_view("new"))));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(slurp(link), "new");
  EXPECT_EQ(slurp(real), "linked");
  EXPECT_EQ(mode_of(link), 0604u);
}

TEST(SaveAtomically, OtherUsersFilesAndGroups) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Folder f("users");
  ::chmod(f.path.c_str(), 0777);
  // Another user's 0644 file in a folder this user may write: refused.
  const fs::path theirs = f.path / "theirs.pdf";
  put(theirs, "old", 0644);
  EXPECT_EQ(as_nobody([&] {
              auto r = save_atomically(theirs, as_bytes(std::string_view("new")));
              return !r && r.error().text == kReadOnlyTarget ? 0 : 1;
            }),
            0);
  EXPECT_EQ(slurp(theirs), "old");
  // Their own 0660 file of a group they are not in: the group can't be
  // given, so the new file is private.
  const fs::path own = f.path / "own.pdf";
  put(own, "old", 0660);
  ASSERT_EQ(::chown(own.c_str(), 65534, 0), 0);
  EXPECT_EQ(as_nobody([&] { return save_atomically(own, as_bytes(std::string_view("new"))) ? 0 : 1; }), 0);
  EXPECT_EQ(slurp(own), "new");
  EXPECT_EQ(mode_of(own), 0600u);
  // As root the group is given and the mode kept.
  const fs::path grouped = f.path / "grouped.pdf";
  put(grouped, "old", 0640);
  ASSERT_EQ(::chown(grouped.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(save_atomically(grouped, as_bytes(std::string_view("new"))));
  struct stat st {};
  ::stat(grouped.c_str(), &st);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(f.entries(), 3u);
}

namespace {
fs::path part_name(int i) { return "p" + std::to_string(i) + ".pdf"; }
std::string part_text(int i) { return std::string(static_cast<std::size_t>(i) * 100, static_cast<char>('a' + i % 26)); }
AtomicSaveQueue::Data data_of(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}
}  // namespace

TEST(AtomicSaveQueue, SavesEveryFileInOrderKeepingModes) {
  Folder f("queue");
  put(f.path / "p3.pdf", "old", 0640);
  // One writing thread and room for two files, or 5,000 bytes, in flight:
  // `add` waits for room.
  AtomicSaveQueue queue(1, 2, 5000);
  std::vector<fs::path> saved;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(queue.add(f.path / part_name(i), data_of(part_text(i))));
    for (fs::path& p : queue.take_saved()) saved.push_back(std::move(p));
  }
  ASSERT_TRUE(queue.finish());
  for (fs::path& p : queue.take_saved()) saved.push_back(std::move(p));
  ASSERT_EQ(saved.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(saved[static_cast<std::size_t>(i)], f.path / part_name(i));
    EXPECT_EQ(slurp(saved[static_cast<std::size_t>(i)]), part_text(i));
  }
  EXPECT_EQ(mode_of(f.path / "p3.pdf"), 0640u);
  EXPECT_EQ(f.entries(), 40u);  // no temporary file left
}

TEST(AtomicSaveQueue, FirstFailureKeepsTheFilesBeforeItAndNothingAfter) {
  struct Case {
    const char* name;
    bool folder;  // a folder at the failing target: the rename fails, else the target is read-only
    const char* text;
  };
  for (const Case c : {Case{"rename", true, "Is a directory"},
                       Case{"read-only", false, "the file is read-only; save a copy with Save As"}}) {
    Folder f(std::string("queue-fail-") + c.name);
    const fs::path bad = f.path / "p2.pdf";
    if (c.folder) fs::create_directory(bad);
    else put(bad, "old", 0444);
    std::size_t added = 0;
    {
      AtomicSaveQueue queue;
      for (int i = 0; i < 30; ++i) {
        if (!queue.add(f.path / part_name(i), data_of("new"))) break;
        ++added;
      }
      auto finished = queue.finish();
      ASSERT_FALSE(finished) << c.name;
      EXPECT_EQ(finished.error().target, bad);
      EXPECT_EQ(finished.error().error.text, c.text);
      EXPECT_EQ(queue.take_saved(), (std::vector<fs::path>{f.path / "p0.pdf", f.path / "p1.pdf"}));
      EXPECT_FALSE(queue.add(f.path / "late.pdf", data_of("x")));
    }
    EXPECT_GE(added, 2u);
    EXPECT_EQ(slurp(f.path / "p1.pdf"), "new");
    if (!c.folder) EXPECT_EQ(slurp(bad), "old");
    // Only the two files before the failure and the failing target itself.
    EXPECT_EQ(f.entries(), 3u) << c.name;
  }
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
