#include "cli.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands.hpp"
#include "output.hpp"
#include "support/utf8.hpp"
#include "usage.hpp"

namespace sarnitex::cli {

CliError CliError::output_error(int os_error) {
  CliError error;
  error.kind_ = Kind::Output;
  error.os_error_ = os_error;
  return error;
}

bool CliError::is_broken_pipe() const { return kind_ == Kind::Output && os_error_ == EPIPE; }

std::string CliError::message() const {
  if (kind_ == Kind::Output) return "stdout: " + std::system_category().message(os_error_);
  return text_;
}

namespace {

// An argument of the form "--x" (at least two characters).
bool looks_like_option(std::string_view arg) { return arg.size() >= 2 && arg.starts_with("--"); }

const CliOptionSpec* find_option(CliOptionTable table, std::string_view name) {
  for (const auto& row : table)
    if (row.name == name) return &row;
  return nullptr;
}

bool takes_path(std::string_view option) {
  return option == "--out" || option == "--json" || option == "--root" || option == "--script" ||
         option == "--out-dir" || option == "--control";
}

CliResult check_root_option(std::string_view command, CliArgs args) {
  std::size_t i = 0;
  while (i < args.size() && args[i] != "--root") ++i;
  if (i == args.size()) return {};
  if (i + 1 == args.size() || args[i + 1].empty() || looks_like_option(args[i + 1]))
    return cli_fail(fmt::format("{}: --root needs a directory value", command));
  for (std::size_t j = i + 1; j < args.size(); ++j)
    if (args[j] == "--root") return cli_fail(fmt::format("{}: --root may only be supplied once", command));
  return {};
}

}  // namespace

bool cli_value_is_usable(std::string_view option, std::optional<std::string_view> next) {
  if (!takes_path(option)) return true;
  return next && !next->empty() && !next->starts_with("--");
}

CliResult cli_parse_options(std::string_view command, CliArgs args, CliOptionTable table) {
  if (find_option(table, "--root"))
    if (auto root = check_root_option(command, args); !root) return root;

  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (!looks_like_option(arg)) {
      ++i;
      continue;
    }
    const CliOptionSpec* row = find_option(table, arg);
    if (!row) return cli_fail(fmt::format("{}: unknown option --{}", command, arg.substr(2)));
    if (!row->takes_value) {
      ++i;
      continue;
    }
    std::optional<std::string_view> next;
    if (i + 1 < args.size()) next = args[i + 1];
    if (!cli_value_is_usable(row->name, next)) {
      if (next && !next->empty())
        return cli_fail(fmt::format(
            "{}: {} needs a value and `{}` is another option; write `./{}` for a file of that name", command,
            row->name, *next, *next));
      return cli_fail(fmt::format("{}: {} needs a value", command, row->name));
    }
    i += 2;
  }
  return {};
}

std::vector<std::string_view> cli_positionals(CliArgs args, CliOptionTable table) {
  std::vector<std::string_view> positionals;
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (const CliOptionSpec* row = find_option(table, arg)) {
      i += row->takes_value ? 2 : 1;
    } else {
      if (!looks_like_option(arg)) positionals.push_back(arg);
      ++i;
    }
  }
  return positionals;
}

std::optional<std::string_view> cli_option_value(CliArgs args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != option) continue;
    if (i + 1 < args.size()) return std::string_view(args[i + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

CliResult print_version() {
  for (const auto& line : version_lines())
    if (auto written = write_stdout_line(line); !written) return written;
  return {};
}

CliResult not_available(std::string_view command) {
  return cli_fail(fmt::format("{}: not available in this build", command));
}

namespace {

using CommandEntry = CliResult (*)(CliArgs);

struct Command {
  std::string_view name;
  CommandEntry entry;
};

constexpr Command kCommands[] = {
    {"info", run_info},
    {"render", run_render},
    {"text", run_text},
    {"edit", run_edit},
    {"combine", run_combine},
    {"extract", run_extract},
    {"split", run_split},
    {"check", run_check},
    {"check-one", run_check_one},
    {"audit", run_audit},
    {"batch", run_batch},
    {"tools", run_tools},
    {"run", run_run},
    {"mcp", run_mcp},
    {"ui", run_ui},
};

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

CliResult run_arguments(const std::vector<std::string>& args) {
  if (args.empty()) return cli_fail("usage:\n" + usage_text());
  if ((args.size() >= 2 && is_help(args[1])) || is_help(args[0]) || args[0] == "help")
    return write_stdout_line(usage_text());
  if (args[0] == "--version") return print_version();

  CliArgs rest = CliArgs(args).subspan(1);
  for (const auto& command : kCommands)
    if (command.name == args[0]) return command.entry(rest);
  return cli_fail(fmt::format("unknown command '{}'; see sarnitex-cli --help", args[0]));
}

}  // namespace

int cli_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    if (!support::is_valid_utf8(arg)) {
      write_stderr_line(fmt::format("sarnitex-cli: `{}` is not valid UTF-8, so it cannot be used as an argument",
                                    support::utf8_lossy(arg)));
      return 1;
    }
    args.emplace_back(arg);
  }

  CliResult result = run_arguments(args);
  if (result || result.error().is_broken_pipe()) return 0;
  write_stderr_line("sarnitex-cli: " + result.error().message());
  return 1;
}

}  // namespace sarnitex::cli
