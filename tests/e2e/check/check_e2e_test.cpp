// check and check-one run as a user runs them: real files, damaged ones,
// an encrypted copy, a FIFO that never answers and a child killed by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

extern char** environ;

namespace {

using sarnitex::testsupport::built_program;
using sarnitex::testsupport::have_program;
using sarnitex::testsupport::PdfBuilder;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::read_file;
using sarnitex::testsupport::run_process;
using sarnitex::testsupport::TempDir;
using sarnitex::testsupport::write_file;
using Json = nlohmann::json;

std::string program() { return built_program("apps/sarnitex-cli/sarnitex-cli"); }

ProcessResult cli(std::vector<std::string> args) {
  args.insert(args.begin(), program());
  return run_process(args);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A document of `pages` pages of which the last `empty` have a box without
// area.
std::string pages_with_empty_boxes(int pages, int empty) {
  PdfBuilder b;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{}{} 0 R", i ? " " : "", 4 + i);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  b.stream(3, "", "0 0 1 rg 10 10 50 50 re f\n");
  for (int i = 0; i < pages; ++i) {
    const char* box = i >= pages - empty ? "[0 0 0 0]" : "[0 0 200 200]";
    b.object(4 + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox {} /Contents 3 0 R >>", box));
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

class CheckE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit none{0, saved_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  void TearDown() override { ::setrlimit(RLIMIT_CORE, &saved_); }
  TempDir dir_;
  rlimit saved_{};
};

TEST_F(CheckE2e, FixtureFolder) {
  const std::string d = dir_.path() + "/corpus";
  std::filesystem::create_directories(d + "/sub");
  const std::string good = PdfBuilder::minimal(2).str();
  write_file(d + "/x.PDF", good);
  write_file(d + "/sub/y.Pdf", good);
  write_file(d + "/.pdf", good);
  write_file(d + "/a.pdf.txt", good);
  write_file(d + "/z.pdf", "");
  write_file(d + "/name\xff.pdf", good);
  std::filesystem::create_directory_symlink(d, d + "/sub/loop");
  const bool qpdf = have_program("qpdf");
  if (qpdf) {
    write_file(dir_.file("plain.pdf"), good);
    ASSERT_EQ(run_process({"qpdf", "--encrypt", "u", "o", "256", "--", dir_.file("plain.pdf"), d + "/locked.pdf"}).status,
              0);
  }
  // A sparse file one byte over 512 MiB.
  {
    std::filesystem::path big = d + "/big.pdf";
    write_file(big, "%PDF-1.7\n");
    std::filesystem::resize_file(big, 512ull * 1024 * 1024 + 1);
  }
  const std::string missing = dir_.file("missing.pdf");
  const std::string json = dir_.file("r.json");

  const auto run = cli({"check", d, missing, "--json", json, "--dpi", "+20"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  const Json report = Json::parse(read_file(json));
  std::map<std::string, Json> by_file;
  for (const auto& record : report) by_file[record["file"].get<std::string>()] = record;
  const std::size_t expected_files = qpdf ? 7 : 6;
  ASSERT_EQ(report.size(), expected_files) << report.dump(1);

  EXPECT_EQ(by_file[d + "/x.PDF"]["status"], "ok");
  EXPECT_EQ(by_file[d + "/x.PDF"]["pages"], 2);
  EXPECT_EQ(by_file[d + "/sub/y.Pdf"]["status"], "ok");
  EXPECT_EQ(by_file[d + "/name\xef\xbf\xbd.pdf"]["status"], "ok");
  EXPECT_EQ(by_file[d + "/z.pdf"]["status"], "open-error:the-file-is-not");
  EXPECT_EQ(by_file[d + "/big.pdf"]["status"], "input-too-large");
  EXPECT_EQ(by_file[missing]["status"], "read-error");
  EXPECT_EQ(by_file[missing]["detail"], missing + ": No such file or directory");
  if (qpdf) {
    EXPECT_EQ(by_file[d + "/locked.pdf"]["status"], "open-error:the-document-is-protected");
    EXPECT_EQ(by_file[d + "/locked.pdf"]["detail"], "the document is protected by a password");
  }

  // One line per file that is not fine, in run order, then the summary.
  const auto lines = lines_of(run.err);
  const std::size_t n = expected_files;
  std::vector<std::string> expected;
  std::size_t i = 0;
  for (const auto& record : report) {
    ++i;
    const std::string status = record["status"];
    if (status == "ok") continue;
    std::string padded = status;
    padded.resize(std::max<std::size_t>(28, status.size()), ' ');
    std::string file = record["file"];
    expected.push_back(fmt::format("[{}/{}] {} {}  {}", i, n, padded, file, record["detail"].get<std::string>()));
  }
  expected.push_back("");
  expected.push_back(qpdf ? R"(checked 7 files: {"input-too-large": 1, "ok": 3, "open-error": 2, "read-error": 1})"
                          : R"(checked 6 files: {"input-too-large": 1, "ok": 3, "open-error": 1, "read-error": 1})");
  EXPECT_EQ(lines, expected);
}

TEST_F(CheckE2e, CheckOneRecord) {
  write_file(dir_.file("a.pdf"), PdfBuilder::minimal(3).str());
  const auto run = cli({"check-one", dir_.file("a.pdf"), "--dpi", "72.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("}\n"));
  const Json record = Json::parse(run.out);
  // One compact line, members in byte order.
  EXPECT_EQ(run.out, fmt::format(R"({{"detail":"","failed_pages":0,"file":"{}","ms":{},"pages":3,"status":"ok","warnings":0}})"
                                 "\n",
                                 dir_.file("a.pdf"), record["ms"].get<std::uint64_t>()));
}

TEST_F(CheckE2e, CheckOneLooksAtTheFirst500Pages) {
  write_file(dir_.file("long.pdf"), pages_with_empty_boxes(600, 100));
  const auto run = cli({"check-one", dir_.file("long.pdf")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json record = Json::parse(run.out);
  EXPECT_EQ(record["status"], "ok") << record.dump();
  EXPECT_EQ(record["pages"], 600);
  EXPECT_EQ(record["failed_pages"], 0);

}

TEST_F(CheckE2e, CheckOneEditPassLeavesTheRecord) {
  write_file(dir_.file("a.pdf"), PdfBuilder::minimal(2).str());
  write_file(dir_.file("z.pdf"), "");
  for (const char* name : {"a.pdf", "z.pdf"}) {
    const auto plain = cli({"check-one", dir_.file(name)});
    const auto edited = cli({"check-one", dir_.file(name), "--edit"});
    ASSERT_EQ(edited.status, 0) << edited.err;
    Json a = Json::parse(plain.out), b = Json::parse(edited.out);
    a.erase("ms");
    b.erase("ms");
    EXPECT_EQ(a, b);
  }
}

TEST_F(CheckE2e, CheckOneErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"check-one"}, "sarnitex-cli: check-one: missing file\n"},
      {{"check-one", "a.pdf", "--dpi", "0"}, "sarnitex-cli: bad --dpi: expected a positive number of dots per inch, got 0\n"},
      {{"check-one", "a.pdf", "--dpi", "-1"}, "sarnitex-cli: bad --dpi: expected a positive number of dots per inch, got -1\n"},
      {{"check-one", "a.pdf", "--pages", "1"}, "sarnitex-cli: check-one: unknown option --pages\n"},
      {{"check", "--timeout", "0", "a.pdf"}, "sarnitex-cli: bad --timeout: expected a positive whole number of seconds, got 0\n"},
      {{"check", dir_.path()}, "sarnitex-cli: check: no PDF files found\n"},
  };
  for (const auto& c : cases) {
    const auto run = cli(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// The runner in the background, its standard error in a file.
struct Background {
  pid_t pid = -1;
  std::string err_path;
};

Background start_check(const std::vector<std::string>& args, const std::string& err_path) {
  std::vector<std::string> argv = {program(), "check"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Background bg;
  bg.err_path = err_path;
  EXPECT_EQ(posix_spawn(&bg.pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return bg;
}

// The runner's child once it runs check-one (after its set-up).
pid_t child_of(pid_t parent) {
  for (int tries = 0; tries < 1000; ++tries) {
    std::ifstream in(fmt::format("/proc/{}/task/{}/children", parent, parent));
    pid_t child = 0;
    if (in >> child && child > 0) {
      const std::string command = read_file(fmt::format("/proc/{}/cmdline", child));
      if (command.find(std::string("check-one\0", 10)) != std::string::npos) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

std::string link(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CheckE2e, HungChildIsKilledAndItsIoIsClosed) {
  const std::string fifo = dir_.file("hang.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string json = dir_.file("r.json");
  const auto bg = start_check({fifo, "--timeout", "1", "--json", json}, dir_.file("err"));
  const pid_t child = child_of(bg.pid);
  ASSERT_GT(child, 0);
  EXPECT_EQ(link(fmt::format("/proc/{}/fd/0", child)), "/dev/null");
  EXPECT_EQ(link(fmt::format("/proc/{}/fd/2", child)), "/dev/null");
  EXPECT_EQ(link(fmt::format("/proc/{}/exe", child)), link(fmt::format("/proc/{}/exe", bg.pid)));
  ASSERT_EQ(wait_exit(bg.pid), 0);
  const Json report = Json::parse(read_file(json));
  EXPECT_EQ(report[0]["status"], "timeout");
  EXPECT_EQ(report[0]["detail"], "exceeded 1s");
}

TEST_F(CheckE2e, CrashedChildDoesNotStopTheRun) {
  // The first file never opens (a FIFO), so its child can be shot.
  const std::string fifo = dir_.file("a.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(dir_.file("b.pdf"), PdfBuilder::minimal(1).str());
  const std::string json = dir_.file("r.json");
  // A sanitizer build would turn the signal into its own report and exit.
  ::setenv("ASAN_OPTIONS", "handle_segv=0", 1);
  const auto bg = start_check({dir_.path(), "--json", json}, dir_.file("err"));
  ::unsetenv("ASAN_OPTIONS");
  const pid_t child = child_of(bg.pid);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, SIGSEGV), 0);
  ASSERT_EQ(wait_exit(bg.pid), 0);
  const Json report = Json::parse(read_file(json));
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0]["status"], "crash");
  EXPECT_EQ(report[0]["detail"], "child exited with signal: 11 (SIGSEGV)");
  EXPECT_EQ(report[1]["status"], "ok");
  EXPECT_TRUE(read_file(dir_.file("err")).ends_with("\n" R"(checked 2 files: {"crash": 1, "ok": 1})" "\n"));
}

}  // namespace
