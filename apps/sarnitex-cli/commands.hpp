#pragma once
// The subcommand entries. Each takes the arguments after its name and
// checks them against its own option table before anything else.
#include <string_view>

#include "cli.hpp"

namespace sarnitex::cli {

CliResult run_info(CliArgs args);
CliResult run_render(CliArgs args);
CliResult run_text(CliArgs args);
CliResult run_edit(CliArgs args);
CliResult run_combine(CliArgs args);
CliResult run_extract(CliArgs args);
CliResult run_split(CliArgs args);
CliResult run_check(CliArgs args);
CliResult run_check_one(CliArgs args);
CliResult run_audit(CliArgs args);
CliResult run_batch(CliArgs args);
CliResult run_tools(CliArgs args);
CliResult run_run(CliArgs args);
CliResult run_mcp(CliArgs args);
CliResult run_ui(CliArgs args);

// The failure of a subcommand whose work is not part of this build.
CliResult not_available(std::string_view command);

}  // namespace sarnitex::cli
