// The render subcommand: rendering one page to an image file.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--page", true},
    {"--dpi", true},
    {"--out", true},
    {"--password", true},
};

}  // namespace

CliResult run_render(CliArgs args) {
  if (auto checked = cli_parse_options("render", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("render");
}

}  // namespace sarnitex::cli
