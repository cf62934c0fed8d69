// The check-one subcommand: checking one file in a child process.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--dpi", true},
    {"--edit", false},
};

}  // namespace

CliResult run_check_one(CliArgs args) {
  if (auto checked = cli_parse_options("check-one", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("check-one");
}

}  // namespace sarnitex::cli
