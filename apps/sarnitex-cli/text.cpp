// The text subcommand: extracting the text of a document.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--page", true},
    {"--password", true},
};

}  // namespace

CliResult run_text(CliArgs args) {
  if (auto checked = cli_parse_options("text", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("text");
}

}  // namespace sarnitex::cli
