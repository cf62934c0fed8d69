// pdfprobe's argument helpers, for the benchmarks that link one of its
// reader sides in.
#include <algorithm>
#include <string>
#include <vector>

#include "probe.hpp"

namespace sarnitex::probe {
const std::string* option_value(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return &args[i + 1];
  return nullptr;
}
bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}
}  // namespace sarnitex::probe
