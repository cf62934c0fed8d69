#include "cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnitex::cli {
namespace {

using Args = std::vector<std::string>;
using Strings = std::vector<std::string_view>;

constexpr CliOptionSpec kTable[] = {
    {"--root", true},
    {"--out", true},
    {"--page", true},
    {"--edit", false},
};

TEST(CliPositionals, SkipsOptionsAndTheirValues) {
  struct Case {
    Args args;
    Strings expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a.pdf", "b.pdf"}, {"a.pdf", "b.pdf"}},
      // A value is never a positional, even when it looks like an option.
      {{"a.pdf", "--page", "--edit", "b.pdf"}, {"a.pdf", "b.pdf"}},
      {{"--edit", "a.pdf"}, {"a.pdf"}},
      // Unknown "--" options go alone; single-hyphen forms are positionals.
      {{"--other", "a.pdf", "-", "-h", "-x"}, {"a.pdf", "-", "-h", "-x"}},
      {{"--", "--page=3", "a.pdf"}, {"a.pdf"}},
      // A value-taking option at the end skips past the end.
      {{"a.pdf", "--out"}, {"a.pdf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_positionals(c.args, kTable), c.expected) << ::testing::PrintToString(c.args);
}

TEST(CliOptionValue, TakesTheArgumentAfterTheFirstOccurrence) {
  struct Case {
    Args args;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {{"a.pdf"}, std::nullopt},
      {{"--page", "2", "--page", "3"}, "2"},
      {{"--page", ""}, ""},
      {{"--password", "--page", "4"}, "4"},
      {{"a.pdf", "--page"}, std::nullopt},
      // Only the first occurrence counts, even when it is the last argument.
      {{"--page", "--page"}, "--page"},
      {{"--page=2"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_option_value(c.args, "--page"), c.expected) << ::testing::PrintToString(c.args);
}

TEST(CliParseOptions, ReportsTheFirstProblem) {
  struct Case {
    Args args;
    std::string expected;  // empty: the check passes
  };
  const Case cases[] = {
      {{"a.pdf", "--page", "--edit", "--edit"}, ""},
      {{"--page"}, ""},  // a plain value option at the end is left to the subcommand
      {{"-", "-h", "-x", "--out", "-"}, ""},
      {{"--root", "-"}, ""},
      {{"--out"}, "cmd: --out needs a value"},
      {{"--out", ""}, "cmd: --out needs a value"},
      {{"--out", "--x"}, "cmd: --out needs a value and `--x` is another option; write `./--x` for a file of that name"},
      {{"--root", "--"}, "cmd: --root needs a directory value"},
      {{"--root", ""}, "cmd: --root needs a directory value"},
      // The --root checks come before the walk.
      {{"--nope", "--root", "a", "x", "--root"}, "cmd: --root may only be supplied once"},
      {{"--nope", "--root", "a"}, "cmd: unknown option --nope"},
      {{"--edit=1"}, "cmd: unknown option --edit=1"},
      {{"--"}, "cmd: unknown option --"},
  };
  for (const auto& c : cases) {
    auto result = cli_parse_options("cmd", c.args, kTable);
    EXPECT_EQ(result ? "" : result.error().message(), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CliParseOptions, RootRulesApplyOnlyWhenTheTableHasRoot) {
  constexpr CliOptionSpec kNoRoot[] = {{"--out", true}};
  const Args args = {"--root"};
  auto result = cli_parse_options("cmd", args, kNoRoot);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cmd: unknown option --root");
}

}  // namespace
}  // namespace sarnitex::cli
