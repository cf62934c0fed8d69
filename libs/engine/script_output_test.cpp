#include "engine/script_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sarnitex::engine {
namespace {

const std::string kNotice =
    "more console lines were left out: the scripts printed more than 10000 lines or 1048576 bytes";

std::vector<std::string> numbered_lines(std::size_t n, const std::string& prefix = "line ") {
  std::vector<std::string> lines;
  lines.reserve(n);
  for (std::size_t i = 0; i < n; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

TEST(ScriptOutputTest, CutNoticeText) { EXPECT_EQ(console_cut_notice(), kNotice); }

TEST(ScriptOutputTest, ConsoleBudgets) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> lines;
    std::size_t kept_lines;  // new lines appended
    bool notice;             // the console ends with the cut notice
  };
  const std::string half(524288, 'h');
  std::vector<Case> cases;
  cases.push_back({"10000 lines fit", {}, numbered_lines(10000), 10000, false});
  cases.push_back({"10001 lines keep 10000 and the notice", {}, numbered_lines(10001), 10000, true});
  cases.push_back({"a line of 1048577 bytes is not taken", {}, {std::string(1048577, 'x')}, 0, true});
  cases.push_back({"exactly 1048576 bytes fit", {half}, {half}, 1, false});
  cases.push_back({"one byte over stops before the line", {half}, {half, "x", "y"}, 1, true});
  cases.push_back({"empty lines count towards the line limit", numbered_lines(9999), {"", ""}, 1, true});
  cases.push_back({"a cut console stays cut", {"a", kNotice}, {"b"}, 0, true});
  cases.push_back(
      {"no second notice when one is already there", {kNotice, "after"}, numbered_lines(10000), 9998, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRunOutput out;
    out.console = c.before;
    const std::vector<std::string> lines = c.lines;
    engine_console_capture(out, std::move(c.lines));
    const bool had_notice = std::find(c.before.begin(), c.before.end(), kNotice) != c.before.end();
    const std::size_t expected = c.before.size() + c.kept_lines + (c.notice && !had_notice ? 1 : 0);
    ASSERT_EQ(out.console.size(), expected);
    for (std::size_t i = 0; i < c.kept_lines; ++i) ASSERT_EQ(out.console[c.before.size() + i], lines[i]);
    EXPECT_EQ(out.console.back() == kNotice, c.notice);
  }
}

TEST(ScriptOutputTest, SecondRunAfterACutIsDropped) {
  ScriptRunOutput out;
  merge_script_output(out, ScriptRun{.console = numbered_lines(10001)});
  ASSERT_EQ(out.console.size(), 10001u);
  EXPECT_EQ(out.console[9999], "line 9999");
  EXPECT_EQ(out.console.back(), kNotice);
  merge_script_output(out, ScriptRun{.console = {"later"}});
  EXPECT_EQ(out.console.size(), 10001u);
  EXPECT_EQ(out.console.back(), kNotice);
}

TEST(ScriptOutputTest, AlertsStopAtTheLimitWithoutNotice) {
  ScriptRunOutput out;
  for (int i = 0; i < 990; ++i) out.alerts.push_back({.message = "old"});
  ScriptRun run;
  for (int i = 0; i < 20; ++i) run.alerts.push_back({.message = "new " + std::to_string(i)});
  merge_script_output(out, std::move(run));
  ASSERT_EQ(out.alerts.size(), 1000u);
  EXPECT_EQ(out.alerts.back().message, "new 9");
  EXPECT_TRUE(out.notices.empty());
  EXPECT_TRUE(out.console.empty());
}

TEST(ScriptOutputTest, RequestsHaveNoLimitAndKeepTheirOrder) {
  ScriptRunOutput out;
  out.requests.assign(5000, ScriptRequest{"print", ""});
  merge_script_output(out, ScriptRun{.requests = {{"focus", "Name"}, {"page", "3"}}});
  ASSERT_EQ(out.requests.size(), 5002u);
  EXPECT_EQ(out.requests[5000], (ScriptRequest{"focus", "Name"}));
  EXPECT_EQ(out.requests[5001], (ScriptRequest{"page", "3"}));
}

TEST(ScriptOutputTest, OnceOnlyNoticesAreAddedOnce) {
  ScriptRunOutput out;
  auto run = [] {
    return ScriptRun{.notices = {"Form scripts were stopped", "Imported 3 rows", "Form scripts were stopped"},
                     .once_only = {"Form scripts were stopped"}};
  };
  merge_script_output(out, run());
  merge_script_output(out, run());
  // The second raise within one run is no longer once-only there (its entry
  // was used up), so it is kept as an ordinary notice.
  EXPECT_EQ(out.notices,
            (std::vector<std::string>{"Form scripts were stopped", "Imported 3 rows", "Form scripts were stopped",
                                      "Imported 3 rows", "Form scripts were stopped"}));
  EXPECT_EQ(out.shown_once, (std::vector<std::string>{"Form scripts were stopped"}));

  ScriptRunOutput single;
  merge_script_output(single, ScriptRun{.notices = {"once"}, .once_only = {"once"}});
  merge_script_output(single, ScriptRun{.notices = {"once"}, .once_only = {"once"}});
  merge_script_output(single, ScriptRun{.notices = {"plain"}});
  merge_script_output(single, ScriptRun{.notices = {"plain"}});
  EXPECT_EQ(single.notices, (std::vector<std::string>{"once", "plain", "plain"}));
}

}  // namespace
}  // namespace sarnitex::engine
