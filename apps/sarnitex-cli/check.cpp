// The check subcommand: the robustness check over files and folders.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--timeout", true},
    {"--dpi", true},
    {"--json", true},
};

}  // namespace

CliResult run_check(CliArgs args) {
  if (auto checked = cli_parse_options("check", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("check");
}

}  // namespace sarnitex::cli
