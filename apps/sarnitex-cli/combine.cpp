// The combine subcommand: joining documents into one.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--out", true},
};

}  // namespace

CliResult run_combine(CliArgs args) {
  if (auto checked = cli_parse_options("combine", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("combine");
}

}  // namespace sarnitex::cli
