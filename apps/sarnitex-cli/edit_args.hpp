#pragma once
// The edit subcommand's own argument walk: the input, --out, --password,
// --full and the editing options in the order given, each value checked as
// it is met. Nothing here reads a file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"

namespace sarnitex::cli {

// One editing option with its parsed value.
struct EditStep {
  enum class Kind { Rotate, Delete, Move, InsertBlank, Title, Author };
  Kind kind = Kind::Rotate;
  std::vector<std::uint64_t> pages = {};  // zero-based (rotate, delete, move)
  std::int64_t degrees = 0;          // rotate
  std::uint64_t position = 0;        // move target or blank page position, from 1
  std::string text = {};             // title or author
};

struct EditArguments {
  std::optional<std::string> input;
  std::optional<std::string> out;
  std::optional<std::string> password;
  bool full = false;
  std::vector<EditStep> steps;
};

// The first failure's message, or the arguments; "edit: missing file" and
// "edit: missing --out" are the caller's.
std::expected<EditArguments, std::string> parse_edit_arguments(CliArgs args);

}  // namespace sarnitex::cli
