#pragma once
// Program entry, subcommand dispatch and the option tables every subcommand
// checks its arguments against.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::cli {

// What a subcommand returns when it fails: a message printed after the
// program prefix, or the operating-system error of a failed write to
// standard output.
class CliError {
 public:
  enum class Kind { Message, Output };

  explicit CliError(std::string message) : kind_(Kind::Message), text_(std::move(message)) {}
  static CliError output_error(int os_error);

  Kind kind() const { return kind_; }
  // The errno of a failed standard-output write (0 for a message).
  int os_error() const { return os_error_; }
  // A write into a closed pipe: the program ends silently with status 0.
  bool is_broken_pipe() const;
  // The text shown after "sarnitex-cli: ".
  std::string message() const;

 private:
  CliError() = default;
  Kind kind_ = Kind::Message;
  std::string text_;
  int os_error_ = 0;
};

using CliResult = std::expected<void, CliError>;

// Shorthand for returning a failure message from a subcommand.
inline std::unexpected<CliError> cli_fail(std::string message) {
  return std::unexpected(CliError(std::move(message)));
}

// One row of a subcommand's option table: the full name with its two
// leading hyphens and whether the option takes a value.
struct CliOptionSpec {
  std::string_view name;
  bool takes_value = false;
};

using CliArgs = std::span<const std::string>;
using CliOptionTable = std::span<const CliOptionSpec>;

// Rejects unknown options, options without a usable value and a missing or
// repeated --root; the message names the subcommand.
CliResult cli_parse_options(std::string_view command, CliArgs args, CliOptionTable table);

// The arguments that are neither options nor option values, in order.
std::vector<std::string_view> cli_positionals(CliArgs args, CliOptionTable table);

// The argument right after the first occurrence of the option; nothing when
// the option is absent or is the last argument.
std::optional<std::string_view> cli_option_value(CliArgs args, std::string_view option);

// For options naming a file or folder the value must exist, be non-empty and
// not begin with "--"; every other option accepts whatever follows.
bool cli_value_is_usable(std::string_view option, std::optional<std::string_view> next);

// Writes the four-line version banner on standard output.
CliResult print_version();

// Runs the program on its process arguments and returns the exit status.
int cli_main(int argc, char** argv);

}  // namespace sarnitex::cli
