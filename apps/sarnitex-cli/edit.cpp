// The edit subcommand: page and document changes in the order given. It
// reads its own options, so there is no option table here.
#include "commands.hpp"

namespace sarnitex::cli {

CliResult run_edit(CliArgs args) { return not_available("edit"); }

}  // namespace sarnitex::cli
