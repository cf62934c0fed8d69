// The audit subcommand: the faux-redaction audit.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--password", true},
};

}  // namespace

CliResult run_audit(CliArgs args) {
  if (auto checked = cli_parse_options("audit", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("audit");
}

}  // namespace sarnitex::cli
