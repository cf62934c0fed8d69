#pragma once
// What document scripts report (alerts, console lines, requests of the
// host, notices) and the one rule that adds a run's report to the
// accumulated one, within budgets that keep a looping script from growing
// it without bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sarnitex::engine {

// Budgets of an accumulated output.
inline constexpr std::size_t kMaxScriptAlerts = 1000;
inline constexpr std::size_t kMaxConsoleLines = 10000;
inline constexpr std::size_t kMaxConsoleBytes = 1048576;

struct ScriptAlert {
  std::string message;
  std::optional<std::string> title{};
  std::int32_t icon = 0;
  std::int32_t buttons = 0;
  bool operator==(const ScriptAlert&) const = default;
};

// Something a script asked of the host (print, focus a field, submit,
// reset, go to a page...), with its argument.
struct ScriptRequest {
  std::string action;
  std::string argument;
  bool operator==(const ScriptRequest&) const = default;
};

// One run's output.
struct ScriptRun {
  std::vector<ScriptAlert> alerts{};
  std::vector<std::string> console{};
  std::vector<ScriptRequest> requests{};
  std::vector<std::string> notices{};
  // Notices of this run that an accumulated output takes only once.
  std::vector<std::string> once_only{};
};

// The output accumulated over a session or a tool run.
struct ScriptRunOutput {
  std::vector<ScriptAlert> alerts{};
  std::vector<std::string> console{};
  std::vector<ScriptRequest> requests{};
  std::vector<std::string> notices{};
  // Once-only notices already added.
  std::vector<std::string> shown_once{};
};

// "more console lines were left out: the scripts printed more than 10000
// lines or 1048576 bytes"
std::string console_cut_notice();

// Adds the run's output to the accumulated one (its texts are moved, not
// copied). Cannot fail.
void merge_script_output(ScriptRunOutput& accumulated, ScriptRun&& run);

// The console step of the merge: appends lines within the budgets and
// marks a cut with the cut notice, once.
void engine_console_capture(ScriptRunOutput& accumulated, std::vector<std::string>&& lines);

}  // namespace sarnitex::engine
