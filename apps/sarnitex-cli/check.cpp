// The check subcommand: the robustness check over files and folders.
#include "check_runner.hpp"
#include "commands.hpp"

namespace sarnitex::cli {

CliResult run_check(CliArgs args) { return cli_check(args, CheckRunSettings{}); }

}  // namespace sarnitex::cli
