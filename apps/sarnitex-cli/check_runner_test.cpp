// The check runner against a stand-in child (tests/tools/check_child_fake),
// which acts out the lines of each "PDF" file it is given.
#include "check_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/process.hpp"

namespace sarnitex::cli {
namespace {

using testsupport::built_program;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

struct Run {
  CliResult result;
  std::vector<std::string> lines;
};

Run run_check(const std::vector<std::string>& args, std::string program = built_program("tests/tools/check_child_fake")) {
  Run run;
  CheckRunSettings settings;
  settings.child_program = std::move(program);
  settings.error_line = [&](std::string_view line) { run.lines.emplace_back(line); };
  run.result = cli_check(args, settings);
  return run;
}

nlohmann::json report_of(const std::string& path) { return nlohmann::json::parse(read_file(path)); }

class CheckRunner : public ::testing::Test {
 protected:
  // No core files from the signal cases; the child inherits the limit.
  void SetUp() override {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit none{0, saved_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  void TearDown() override { ::setrlimit(RLIMIT_CORE, &saved_); }

  std::string script(const std::string& name, const std::string& lines) {
    write_file(dir_.file(name), lines);
    return dir_.file(name);
  }

  TempDir dir_;
  rlimit saved_{};
};

TEST_F(CheckRunner, RecordsLinesSummaryAndReport) {
  const std::string ok = script("a.pdf", "print {\"detail\":\"\",\"file\":\"a.pdf\",\"pages\":1,\"status\":\"ok\"}\n");
  const std::string silent = script("b.pdf", "");
  const std::string number = script("c.pdf", "print  \t42\n");
  const std::string multi = script("d.pdf", "print {\"detail\":\"line one\\nline two\",\"status\":\"open-error:the-file-is-not\"}\n");
  const std::string json = dir_.file("out.json");
  const auto run = run_check({dir_.path(), "--json", json});
  ASSERT_TRUE(run.result) << run.result.error().message();

  const std::vector<std::string> expected = {
      "[2/4] crash                        " + silent + "  child exited with exit status: 0",
      "[3/4] ?                            " + number + "  ",
      "[4/4] open-error:the-file-is-not   " + multi + "  line one\\nline two",
      "",
      R"(checked 4 files: {"?": 1, "crash": 1, "ok": 1, "open-error": 1})",
  };
  EXPECT_EQ(run.lines, expected);

  // Two-space indentation, members in byte order, no final newline; the
  // child's records unchanged.
  const std::string report = read_file(json);
  EXPECT_EQ(report,
            "[\n"
            "  {\n"
            "    \"detail\": \"\",\n"
            "    \"file\": \"a.pdf\",\n"
            "    \"pages\": 1,\n"
            "    \"status\": \"ok\"\n"
            "  },\n"
            "  {\n"
            "    \"detail\": \"child exited with exit status: 0\",\n"
            "    \"file\": \"" + silent + "\",\n"
            "    \"status\": \"crash\"\n"
            "  },\n"
            "  42,\n"
            "  {\n"
            "    \"detail\": \"line one\\nline two\",\n"
            "    \"status\": \"open-error:the-file-is-not\"\n"
            "  }\n"
            "]");
}

TEST_F(CheckRunner, ChildArgumentsAndDescriptors) {
  const std::string args = script("args.pdf", "argv\n");
  const std::string fds = script("fds.pdf", "fds\n");
  const std::string json = dir_.file("out.json");
  const auto run = run_check({args, fds, "--dpi", "+72.5", "--dpi", "90", "--json", json});
  ASSERT_TRUE(run.result) << run.result.error().message();
  const auto report = report_of(json);
  ASSERT_EQ(report.size(), 2u);
  // The --dpi text goes on as typed (its first occurrence).
  EXPECT_EQ(report[0]["detail"], "check-one " + args + " --dpi +72.5");
  // Standard input and error are the null device; nothing else leaks in.
  EXPECT_EQ(report[1]["detail"], "0=/dev/null 2=/dev/null open=0,1,2");
}

TEST_F(CheckRunner, NameThatIsNotUtf8ReachesTheChildAsDescriptorThree) {
  write_file(dir_.file("bad\xff.pdf"), "argv\n");
  write_file(dir_.file("bad\xfe.pdf"), "fds\n");
  const std::string json = dir_.file("out.json");
  const auto run = run_check({dir_.path(), "--json", json});
  ASSERT_TRUE(run.result) << run.result.error().message();
  const auto report = report_of(json);
  ASSERT_EQ(report.size(), 2u);
  // The child read its lines through /dev/fd/3; the record names the file
  // by its path text.
  EXPECT_EQ(report[0]["detail"], "0=/dev/null 2=/dev/null open=0,1,2,3");
  EXPECT_EQ(report[1]["detail"], "check-one /dev/fd/3 --dpi 36");
  EXPECT_EQ(report[1]["file"], dir_.path() + "/bad\xef\xbf\xbd.pdf");
}

TEST_F(CheckRunner, ChildFailuresBecomeRecords) {
  struct Case {
    std::string lines;
    std::string status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"", "crash", "child exited with exit status: 0"},
      {"print not json\nexit 3\n", "crash", "child exited with exit status: 3"},
      {"print {\"status\":\"ok\"} {}\n", "crash", "child exited with exit status: 0"},
      {"print {\"status\":\"ok\",\"detail\":\"late\"}\nexit 7\n", "ok", "late"},
      {"signal 15\n", "crash", "child exited with signal: 15 (SIGTERM)"},
      {"signal 11\n", "crash", "child exited with signal: 11 (SIGSEGV)"},
      // More than a pipe holds, and more than a record can be.
      {"flood 2097152\n", "crash", "child exited with exit status: 0"},
      {"stdin\n", "ok", "stdin 0"},
      // 129 levels of nesting are refused, 128 kept.
      {"print " + std::string(129, '[') + std::string(129, ']') + "\n", "crash", "child exited with exit status: 0"},
      {"print \xff\n", "crash", "child exited with exit status: 0"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("f.pdf"), c.lines);
    const std::string json = dir.file("out.json");
    const auto run = run_check({dir.file("f.pdf"), "--json", json});
    ASSERT_TRUE(run.result) << run.result.error().message();
    const auto report = report_of(json);
    ASSERT_EQ(report.size(), 1u) << c.lines;
    EXPECT_EQ(report[0].value("status", ""), c.status) << c.lines;
    EXPECT_EQ(report[0].value("detail", ""), c.detail) << c.lines;
  }
}

TEST_F(CheckRunner, DeepestRecordIsKept) {
  const std::string deep = script("deep.pdf", "print " + std::string(128, '[') + std::string(128, ']') + "\n");
  const std::string json = dir_.file("out.json");
  ASSERT_TRUE(run_check({deep, "--json", json}).result);
  EXPECT_TRUE(report_of(json)[0].is_array());
}

TEST_F(CheckRunner, HangIsKilledAtTheLimit) {
  const std::string hang = script("hang.pdf", "sleep 30000\n");
  const auto run = run_check({hang, "--timeout", "1"});
  ASSERT_TRUE(run.result);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "[1/1] timeout                      " + hang + "  exceeded 1s");
  EXPECT_EQ(run.lines[2], R"(checked 1 files: {"timeout": 1})");
}

TEST_F(CheckRunner, GrandchildHoldingThePipeDoesNotKeepTheRun) {
  const std::string file = script("g.pdf", "grandchild 30000\n");
  const std::string json = dir_.file("out.json");
  const auto run = run_check({file, "--timeout", "1", "--json", json});
  ASSERT_TRUE(run.result);
  const auto report = report_of(json);
  ASSERT_EQ(report[0].value("status", ""), "ok");
  // The run is over while the process left behind still holds the pipe.
  const std::string detail = report[0].value("detail", "");
  ASSERT_TRUE(detail.starts_with("grandchild "));
  const pid_t grandchild = std::stoi(detail.substr(11));
  EXPECT_EQ(::kill(grandchild, 0), 0);
  ::kill(grandchild, SIGKILL);
}

TEST_F(CheckRunner, UnstartableProgramIsAHarnessError) {
  const std::string file = script("a.pdf", "");
  const std::string json = dir_.file("out.json");
  const auto run = run_check({file, "--json", json}, dir_.file("no-such-program"));
  ASSERT_TRUE(run.result);
  const auto report = report_of(json);
  EXPECT_EQ(report[0]["status"], "harness-error");
  EXPECT_EQ(report[0]["detail"], "No such file or directory");
}

TEST_F(CheckRunner, CommandErrors) {
  script("a.pdf", "");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{dir_.path(), "--timeout", "0"}, "bad --timeout: expected a positive whole number of seconds, got 0"},
      {{dir_.path(), "--timeout", "-1"}, "bad --timeout: expected a positive whole number of seconds, got -1"},
      {{dir_.path(), "--timeout", "5s"}, "bad --timeout: expected a positive whole number of seconds, got 5s"},
      // The time limit is checked first.
      {{dir_.path(), "--dpi", "0", "--timeout", "x"}, "bad --timeout: expected a positive whole number of seconds, got x"},
      {{dir_.path(), "--dpi", "inf"}, "bad --dpi: expected a positive number of dots per inch, got inf"},
      {{dir_.path(), "--dpi", "nan"}, "bad --dpi: expected a positive number of dots per inch, got nan"},
      {{dir_.file("note.txt")}, "check: no PDF files found"},
      {{}, "check: no PDF files found"},
      {{dir_.path(), "--pages", "1"}, "check: unknown option --pages"},
      {{dir_.path(), "--json"}, "check: --json needs a value"},
      {{dir_.path(), "--json", dir_.path() + "/missing/out.json"}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto run = run_check(c.args);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), c.message);
  }
}

TEST(CheckExitStatus, Texts) {
  EXPECT_EQ(exit_status_text(0), "exit status: 0");
  EXPECT_EQ(exit_status_text(3 << 8), "exit status: 3");
  EXPECT_EQ(exit_status_text(SIGSEGV), "signal: 11 (SIGSEGV)");
  EXPECT_EQ(exit_status_text(SIGABRT | 0x80), "signal: 6 (SIGABRT) (core dumped)");
  EXPECT_EQ(exit_status_text(SIGRTMIN + 2), "signal: " + std::to_string(SIGRTMIN + 2));
}

}  // namespace
}  // namespace sarnitex::cli
