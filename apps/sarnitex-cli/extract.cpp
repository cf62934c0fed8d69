// The extract subcommand: copying chosen pages into a new document.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--out", true},
    {"--pages", true},
    {"--password", true},
};

}  // namespace

CliResult run_extract(CliArgs args) {
  if (auto checked = cli_parse_options("extract", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("extract");
}

}  // namespace sarnitex::cli
