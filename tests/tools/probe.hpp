#pragma once
// The readers' sides of pdfprobe. Each gets all arguments after the program
// name and returns the exit status.
#include <string>
#include <vector>

namespace sarnitex::probe {

int probe_cos(const std::vector<std::string>& args);
int probe_maldrin(const std::vector<std::string>& args);
int probe_corvane(const std::vector<std::string>& args);
// --rewrite-content OUT and --encode FILTER IN OUT.
int probe_content(const std::vector<std::string>& args);

// The value after the first occurrence of `option`, if any.
const std::string* option_value(const std::vector<std::string>& args, const std::string& option);
bool has_flag(const std::vector<std::string>& args, const std::string& flag);

}  // namespace sarnitex::probe
