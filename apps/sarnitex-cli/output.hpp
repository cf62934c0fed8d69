#pragma once
// Line writers for the program's standard output and standard error. Each
// call writes one whole line plus a newline under a process-wide lock, so
// lines from several threads never interleave, and nothing is buffered.
#include <string_view>

#include "cli.hpp"

namespace sarnitex::cli {

// A failed write comes back as the output error (EPIPE for a closed pipe).
CliResult write_stdout_line(std::string_view line);

// Failures to write standard error are ignored.
void write_stderr_line(std::string_view line);

}  // namespace sarnitex::cli
