// The info subcommand: the document summary.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--password", true},
};

}  // namespace

CliResult run_info(CliArgs args) {
  if (auto checked = cli_parse_options("info", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("info");
}

}  // namespace sarnitex::cli
