#include "engine/script_output.hpp"

#include <algorithm>
#include <iterator>

namespace sarnitex::engine {

std::string console_cut_notice() {
  return "more console lines were left out: the scripts printed more than " + std::to_string(kMaxConsoleLines) +
         " lines or " + std::to_string(kMaxConsoleBytes) + " bytes";
}

void engine_console_capture(ScriptRunOutput& accumulated, std::vector<std::string>&& lines) {
  std::vector<std::string>& console = accumulated.console;
  const std::string notice = console_cut_notice();
  // Output that was cut stays cut.
  if (!console.empty() && console.back() == notice) return;

  std::size_t total = 0;
  for (const std::string& line : console) total += line.size();
  std::size_t taken = 0;
  for (; taken < lines.size(); ++taken) {
    if (console.size() >= kMaxConsoleLines) break;
    if (total > kMaxConsoleBytes || lines[taken].size() > kMaxConsoleBytes - total) break;
    total += lines[taken].size();
    console.push_back(std::move(lines[taken]));
  }
  if (taken == lines.size()) return;
  // The notice itself may take the console past both limits.
  if (std::find(console.begin(), console.end(), notice) == console.end()) console.push_back(notice);
}

void merge_script_output(ScriptRunOutput& accumulated, ScriptRun&& run) {
  for (ScriptAlert& alert : run.alerts) {
    if (accumulated.alerts.size() >= kMaxScriptAlerts) break;
    accumulated.alerts.push_back(std::move(alert));
  }

  engine_console_capture(accumulated, std::move(run.console));

  accumulated.requests.insert(accumulated.requests.end(), std::make_move_iterator(run.requests.begin()),
                              std::make_move_iterator(run.requests.end()));

  for (std::string& notice : run.notices) {
    const auto once = std::find(run.once_only.begin(), run.once_only.end(), notice);
    if (once == run.once_only.end()) {
      accumulated.notices.push_back(std::move(notice));
      continue;
    }
    run.once_only.erase(once);
    const auto& shown = accumulated.shown_once;
    if (std::find(shown.begin(), shown.end(), notice) != shown.end()) continue;
    accumulated.shown_once.push_back(notice);
    accumulated.notices.push_back(std::move(notice));
  }
}

}  // namespace sarnitex::engine
