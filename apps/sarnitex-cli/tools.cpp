// The tools subcommand: the automation tools and their argument schemas.
// Further arguments are ignored.
#include "commands.hpp"

namespace sarnitex::cli {

CliResult run_tools(CliArgs args) { return not_available("tools"); }

}  // namespace sarnitex::cli
