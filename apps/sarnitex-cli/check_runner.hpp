#pragma once
// The check runner: each found PDF file is examined by a child process of
// its own (the program itself, "check-one FILE --dpi D"), one after
// another, under a time limit. A child that crashes, hangs or prints no
// record gets a record made here; every file ends with one record, the
// lines of the files that are not fine and the summary go to standard
// error, and the records can be written as a JSON report.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "cli.hpp"

namespace sarnitex::cli {

struct CheckRunSettings {
  // The program started for each file, with itself as argv[0]; empty: the
  // running executable through /proc/self/exe.
  std::string child_program;
  // How often a running child is looked at (and how long it may stay
  // silent before the runner asks again whether it has ended).
  std::chrono::milliseconds poll_interval{20};
  // Where the runner's lines go; by default standard error.
  std::function<void(std::string_view)> error_line;
};

// The most bytes of a child's standard output that are kept; a record
// needs far less, so more than this cannot be a record.
inline constexpr std::size_t kMaxChildOutput = 1024 * 1024;

// The check command on the arguments after "check".
CliResult cli_check(CliArgs args, const CheckRunSettings& settings);

// "exit status: N", or "signal: N (SIGNAME)" with " (core dumped)", for a
// wait status.
std::string exit_status_text(int wait_status);

}  // namespace sarnitex::cli
