// The batch subcommand: running steps over many files.
#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--root", true},
    {"--out-dir", true},
    {"--steps", true},
    {"--recursive", false},
    {"--stop-on-error", false},
    {"--ppi", true},
    {"--quality", true},
    {"--dpi", true},
    {"--language", true},
    {"--ocr-all-pages", false},
};

}  // namespace

CliResult run_batch(CliArgs args) {
  if (auto checked = cli_parse_options("batch", args, kOptions); !checked) return checked;
  [[maybe_unused]] const auto positionals = cli_positionals(args, kOptions);
  return not_available("batch");
}

}  // namespace sarnitex::cli
