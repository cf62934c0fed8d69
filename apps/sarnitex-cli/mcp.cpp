// The mcp subcommand: the MCP server on standard input and output.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--root", true},
    {"--compact", false},
};

constexpr std::string_view kReadRoot = "--automation-read-root";
constexpr std::string_view kWriteRoot = "--automation-write-root";

// The arguments with the two automation roots taken out.
struct AutomationRoots {
  std::optional<std::string> read_root;
  std::optional<std::string> write_root;
  std::vector<std::string> kept;
};

// Takes --automation-read-root and --automation-write-root out of the
// arguments, each with its value (the next argument, or attached with "=").
std::expected<AutomationRoots, std::string> take_automation_roots(CliArgs args) {
  AutomationRoots roots;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::size_t equals = arg.find('=');
    std::string_view name = arg.substr(0, equals);
    std::optional<std::string>* slot = name == kReadRoot ? &roots.read_root
                                       : name == kWriteRoot ? &roots.write_root
                                                            : nullptr;
    if (!slot) {
      roots.kept.emplace_back(arg);
      continue;
    }
    if (*slot) return std::unexpected(fmt::format("mcp: {} given twice", name));
    if (equals != std::string_view::npos) {
      std::string_view value = arg.substr(equals + 1);
      if (value.empty()) return std::unexpected(fmt::format("mcp: {} needs a non-empty folder", name));
      slot->emplace(value);
      continue;
    }
    if (i + 1 == args.size()) return std::unexpected(fmt::format("mcp: {} needs a folder", name));
    std::string_view value = args[++i];
    if (value.empty()) return std::unexpected(fmt::format("mcp: {} needs a non-empty folder", name));
    if (value.starts_with('-'))
      return std::unexpected(
          fmt::format("mcp: {0} needs a folder; use {0}=<dir> for a folder starting with '-'", name));
    slot->emplace(value);
  }
  return roots;
}

}  // namespace

CliResult run_mcp(CliArgs args) {
  auto roots = take_automation_roots(args);
  if (!roots) return cli_fail(std::move(roots.error()));
  if (auto checked = cli_parse_options("mcp", roots->kept, kOptions); !checked) return checked;
  return not_available("mcp");
}

}  // namespace sarnitex::cli
