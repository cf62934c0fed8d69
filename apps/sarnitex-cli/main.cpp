#include <csignal>

#include "cli.hpp"

int main(int argc, char** argv) {
  // A write to a closed pipe then fails with EPIPE instead of ending the
  // process, so a broken pipe can end the program quietly with status 0.
  std::signal(SIGPIPE, SIG_IGN);
  return sarnitex::cli::cli_main(argc, argv);
}
