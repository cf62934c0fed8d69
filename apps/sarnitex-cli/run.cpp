// The run subcommand: running one automation tool or a step script.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--root", true},
    {"--script", true},
    {"--out", true},
    {"--report", false},
};

}  // namespace

CliResult run_run(CliArgs args) {
  if (auto checked = cli_parse_options("run", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("run");
}

}  // namespace sarnitex::cli
