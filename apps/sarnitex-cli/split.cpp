// The split subcommand: splitting a document into parts.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--every", true},
    {"--before", true},
    {"--out-dir", true},
    {"--password", true},
};

}  // namespace

CliResult run_split(CliArgs args) {
  if (auto checked = cli_parse_options("split", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("split");
}

}  // namespace sarnitex::cli
