#include "edit_args.hpp"

#include <fmt/format.h>

#include <limits>

#include "input.hpp"

namespace sarnitex::cli {
namespace {

constexpr std::string_view kKnownOptions =
    "--out, --password, --full, --rotate, --delete, --move, --insert-blank, --title, --author";

// An optional sign and decimal digits within a signed 64-bit number.
std::optional<std::int64_t> parse_degrees(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for a negative number.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == std::uint64_t{1} << 63) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::expected<EditStep, std::string> parse_rotate(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::unexpected("--rotate PAGES:DEGREES");
  const std::string_view after = value.substr(colon + 1);
  const auto degrees = parse_degrees(after);
  if (!degrees)
    return std::unexpected(fmt::format("bad --rotate degrees: expected a whole number of degrees, got {}", after));
  if (*degrees % 90 != 0)
    return std::unexpected(fmt::format(
        "bad --rotate degrees: expected a multiple of 90 (such as 90, -90 or 180), got {}", *degrees));
  auto pages = parse_page_list(value.substr(0, colon));
  if (!pages) return std::unexpected(pages.error());
  return EditStep{.kind = EditStep::Kind::Rotate, .pages = std::move(*pages), .degrees = *degrees};
}

std::expected<EditStep, std::string> parse_move(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::unexpected("--move PAGES:TO");
  const std::string_view after = value.substr(colon + 1);
  const auto to = parse_page_number(after);
  if (!to) return std::unexpected(fmt::format("bad --move target: expected a page number of at least 1, got {}", after));
  auto pages = parse_page_list(value.substr(0, colon));
  if (!pages) return std::unexpected(pages.error());
  return EditStep{.kind = EditStep::Kind::Move, .pages = std::move(*pages), .position = *to};
}

// The option's value parsed into its step; nothing for --out and --password.
std::expected<std::optional<EditStep>, std::string> parse_value(std::string_view option, std::string_view value) {
  using Kind = EditStep::Kind;
  if (option == "--rotate") return parse_rotate(value);
  if (option == "--move") return parse_move(value);
  if (option == "--delete") {
    auto pages = parse_page_list(value);
    if (!pages) return std::unexpected(pages.error());
    return EditStep{.kind = Kind::Delete, .pages = std::move(*pages)};
  }
  if (option == "--insert-blank") {
    const auto at = parse_page_number(value);
    if (!at)
      return std::unexpected(
          fmt::format("bad --insert-blank position: expected a page position of at least 1, got {}", value));
    return EditStep{.kind = Kind::InsertBlank, .position = *at};
  }
  if (option == "--title") return EditStep{.kind = Kind::Title, .text = std::string(value)};
  if (option == "--author") return EditStep{.kind = Kind::Author, .text = std::string(value)};
  return std::nullopt;
}

bool is_known(std::string_view option) {
  return option == "--out" || option == "--password" || option == "--rotate" || option == "--delete" ||
         option == "--move" || option == "--insert-blank" || option == "--title" || option == "--author";
}

}  // namespace

std::expected<EditArguments, std::string> parse_edit_arguments(CliArgs args) {
  EditArguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--full") {
      parsed.full = true;
      continue;
    }
    if (arg.size() >= 2 && arg.starts_with("--")) {
      if (i + 1 == args.size()) return std::unexpected(fmt::format("edit: {} needs a value", arg));
      const std::string& next = args[i + 1];
      if (!cli_value_is_usable(arg, next)) {
        if (next.empty()) return std::unexpected(fmt::format("edit: {} needs a value", arg));
        return std::unexpected(fmt::format(
            "edit: {} needs a value and `{}` is another option; write `./{}` for a file of that name", arg, next, next));
      }
      if (!is_known(arg))
        return std::unexpected(fmt::format("edit: unknown option {} (expected one of: {})", arg, kKnownOptions));
      ++i;
      if (arg == "--out") {
        parsed.out = next;
      } else if (arg == "--password") {
        parsed.password = next;
      } else {
        auto step = parse_value(arg, next);
        if (!step) return std::unexpected(std::move(step.error()));
        parsed.steps.push_back(std::move(**step));
      }
      continue;
    }
    if (parsed.input) return std::unexpected(fmt::format("edit: unexpected argument {} (one input file, then options)", arg));
    parsed.input = arg;
  }
  return parsed;
}

}  // namespace sarnitex::cli
