// End-to-end checks of the program's front door: help, version, argument
// checks and dispatch, run against the built binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/process.hpp"

namespace {

using sarnitex::testsupport::built_program;
using sarnitex::testsupport::ProcessOptions;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::run_process;

// The literal opens with a newline so the text starts in column one.
const std::string kUsage = std::string(R"USAGE(
sarnitex-cli info   <file.pdf> [--password PW]            document summary as JSON
                                                          (includes any declared PDF/A or PDF/UA level)
sarnitex-cli render <file.pdf> --page N [--dpi 96] --out x.png   (.png, .jpg, .tif or .pam)
sarnitex-cli text   <file.pdf> [--page N]                  extracted text (pages separated by form feeds)
sarnitex-cli edit   <in.pdf> --out out.pdf [--rotate 1,3:90] [--delete 2,4] [--move 5:1]
                      [--insert-blank 1] [--title T] [--author A] [--full]
                      (options run in order; page numbers refer to the document after the earlier options)
sarnitex-cli combine <a.pdf> <b.pdf> … --out combined.pdf
sarnitex-cli extract <in.pdf> --pages 1,3,5-8 --out out.pdf    (pages and ranges, in the order given)
sarnitex-cli split   <in.pdf> (--every N | --before 3,7) [--out-dir DIR]
sarnitex-cli check  <files or dirs…> [--timeout 20] [--dpi 36] [--json out.json]
sarnitex-cli audit  <file.pdf> [--password PW]            find faux redactions (fails when found)
sarnitex-cli batch <files or dirs...> --steps convert,ocr,optimize --out-dir DIR
                      [--recursive] [--root DIR] [--stop-on-error]
                      [--ppi 150] [--quality 60] [--dpi 300] [--language en] [--ocr-all-pages]
sarnitex-cli tools                                       automation tools and their JSON Schemas
sarnitex-cli run    <tool> [key=value …] [--root DIR] [--out image.png]
sarnitex-cli run    --script steps.json [--root DIR] [--report]
                      [{"tool": "doc_open", "args": {…}}, …]; --report prints one JSON document for the run
sarnitex-cli mcp    [--root DIR] [--compact] [--automation-read-root DIR] [--automation-write-root DIR]
                                                           MCP server on stdin/stdout (opt-in)
                                                           --compact lists a core set of tools plus tool_search and tool_call
                                                           --automation-read-root / --automation-write-root confine the files the
                                                           agent's tools read (open, combine, import, fonts, certificates…) and
                                                           write (save, export, extract, split, reports…) to DIR, links followed;
                                                           a root left out grants none of its access. --root, when also given,
                                                           applies as well
sarnitex-cli ui     --control FILE <method> [key=value …] [--out shot.png]
                                                           drive a running app started with --control FILE
help and feedback: https://forum.sarnitex.org)USAGE").substr(1);

const std::string kBanner =
    "sarnitex-cli 0.21.1\n"
    "Forum:   https://forum.sarnitex.org  (help and feedback)\n"
    "Web:     https://sarnitex.org\n"
    "Source:  https://code.sarnitex.org/sarnitex/sarnitex-cli\n";

std::string program() { return built_program("apps/sarnitex-cli/sarnitex-cli"); }

ProcessResult run_cli(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
  std::vector<std::string> argv = {program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, options);
}

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = run_cli(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

Case fails(std::vector<std::string> args, const std::string& message) {
  return {std::move(args), "", "sarnitex-cli: " + message + "\n", 1};
}

TEST(CliE2e, HelpAndVersion) {
  const std::string usage = kUsage + "\n";
  expect_cases({
      {{}, "", "sarnitex-cli: usage:\n" + usage, 1},
      {{"help"}, usage, "", 0},
      {{"-h"}, usage, "", 0},
      {{"--help"}, usage, "", 0},
      {{"render", "--help"}, usage, "", 0},
      {{"nonsense", "-h"}, usage, "", 0},
      {{"--version", "--help"}, usage, "", 0},
      {{"--version"}, kBanner, "", 0},
      {{"--version", "extra"}, kBanner, "", 0},
      // Anywhere later, -h is a positional and --help an unknown option.
      fails({"info", "a.pdf", "-h"}, "a.pdf: No such file or directory"),
      fails({"render", "a.pdf", "--help"}, "render: unknown option --help"),
  });
}

TEST(CliE2e, ArgumentsMustBeUtf8) {
  const std::string message =
      "`\xEF\xBF\xBD\xEF\xBF\xBD` is not valid UTF-8, so it cannot be used as an argument";
  expect_cases({
      fails({"\xFF\xFE"}, message),
      // Checked before help is looked at.
      fails({"--help", "\xFF\xFE"}, message),
      fails({"info", "caf\xC3\xA9.pdf", "\xFF\xFE", "\xFF"}, message),
  });
}

TEST(CliE2e, EverySubcommandChecksItsOptions) {
  // Each row uses the whole option table, so a missing row or a missing
  // command name shows up as an unknown option or command.
  expect_cases({
      fails({"info", "a.pdf", "--password", "pw"}, "a.pdf: No such file or directory"),
      fails({"render", "a.pdf", "--page", "1", "--dpi", "96", "--out", "x.png", "--password", "pw"}, "a.pdf: No such file or directory"),
      fails({"text", "a.pdf", "--page", "1", "--password", "pw"}, "a.pdf: No such file or directory"),
      // --password claims "--page" as its value.
      fails({"text", "a.pdf", "--password", "--page"}, "a.pdf: No such file or directory"),
      // --whatever is last, so it is refused for lacking a value before it is looked up.
      fails({"edit", "a.pdf", "--out", "o.pdf", "--rotate", "1:90", "--whatever"}, "edit: --whatever needs a value"),
      fails({"combine", "a.pdf", "b.pdf", "--out", "c.pdf"}, "a.pdf: No such file or directory"),
      fails({"extract", "a.pdf", "--out", "o.pdf", "--pages", "1", "--password", "pw"}, "a.pdf: No such file or directory"),
      fails({"split", "a.pdf", "--every", "2", "--before", "3", "--out-dir", "d", "--password", "pw"},
            "split: give either --every N or --before PAGES"),
      fails({"check", "d", "--timeout", "20", "--dpi", "36", "--json", "r.json"}, "check: no PDF files found"),
      fails({"audit", "a.pdf", "--password", "pw"}, "audit: not available in this build"),
      fails({"batch", "d", "--root", "r", "--out-dir", "o", "--steps", "ocr", "--recursive", "--stop-on-error",
             "--ppi", "150", "--quality", "60", "--dpi", "300", "--language", "en", "--ocr-all-pages"},
            "batch: not available in this build"),
      fails({"tools", "x", "y"}, "tools: not available in this build"),
      fails({"run", "doc_open", "--root", "r", "--script", "s.json", "--out", "o.png", "--report"},
            "run: not available in this build"),
      fails({"mcp", "--automation-read-root", "/x", "--compact"}, "mcp: not available in this build"),
      fails({"mcp", "--root", "r", "--automation-write-root=-w", "--compact"}, "mcp: not available in this build"),
      fails({"ui", "--control", "c.json", "ui.ping", "--out", "shot.png"}, "ui: not available in this build"),
  });
}

TEST(CliE2e, BadCommandsAndOptions) {
  expect_cases({
      fails({"Render"}, "unknown command 'Render'; see sarnitex-cli --help"),
      fails({"--"}, "unknown command '--'; see sarnitex-cli --help"),
      fails({"info", "a.pdf", "--"}, "info: unknown option --"),
      fails({"split", "a.pdf", "--every=2"}, "split: unknown option --every=2"),
      fails({"info", "a.pdf", "--page", "1"}, "info: unknown option --page"),
      fails({"combine", "a.pdf", "b.pdf", "--out", "--password"},
            "combine: --out needs a value and `--password` is another option; write `./--password` for a file of "
            "that name"),
      fails({"combine", "a.pdf", "b.pdf", "--out", ""}, "combine: --out needs a value"),
      fails({"ui", "--control"}, "ui: --control needs a value"),
      fails({"run", "--root"}, "run: --root needs a directory value"),
      fails({"run", "--root", "a", "--root", "b"}, "run: --root may only be supplied once"),
      fails({"batch", "d", "--root", "--out-dir", "o"}, "batch: --root needs a directory value"),
  });
}

TEST(CliE2e, McpTakesItsAutomationRootsOutFirst) {
  expect_cases({
      fails({"mcp", "--automation-read-root"}, "mcp: --automation-read-root needs a folder"),
      fails({"mcp", "--automation-read-root", ""}, "mcp: --automation-read-root needs a non-empty folder"),
      fails({"mcp", "--automation-write-root="}, "mcp: --automation-write-root needs a non-empty folder"),
      fails({"mcp", "--automation-write-root", "-w"},
            "mcp: --automation-write-root needs a folder; use --automation-write-root=<dir> for a folder starting "
            "with '-'"),
      fails({"mcp", "--automation-read-root=/a", "--nope", "--automation-read-root", "/b"},
            "mcp: --automation-read-root given twice"),
      // The roots are gone before the option check sees the rest.
      fails({"mcp", "--automation-read-root", "/x", "--nope"}, "mcp: unknown option --nope"),
      fails({"mcp", "--automation-read-root", "/x", "--root"}, "mcp: --root needs a directory value"),
  });
}

TEST(CliE2e, ClosedStdoutEndsQuietly) {
  ProcessOptions closed;
  closed.close_stdout_early = true;
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--version"}}) {
    SCOPED_TRACE(args.front());
    ProcessResult r = run_cli(args, closed);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(CliE2e, FailedStdoutWriteIsReported) {
  ProcessResult r = run_process({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", program()});
  EXPECT_EQ(r.err, "sarnitex-cli: stdout: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
