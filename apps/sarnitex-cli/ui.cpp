// The ui subcommand: sending one request to a running desktop application.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--control", true},
    {"--out", true},
};

}  // namespace

CliResult run_ui(CliArgs args) {
  if (auto checked = cli_parse_options("ui", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("ui");
}

}  // namespace sarnitex::cli
