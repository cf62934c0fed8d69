#pragma once
// The input steps shared by every subcommand that reads PDF files: reading
// the file under the 512 MiB budget, the standard open messages and page
// lists such as "1,3,5-8".
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace sarnitex::render {
struct PdfLoadError;
}

namespace sarnitex::cli {

// Input files larger than this are refused.
inline constexpr std::uint64_t kMaxInputBytes = 512ull * 1024 * 1024;
// One range of a page list holds at most this many pages, and so does the
// whole list.
inline constexpr std::uint64_t kMaxPageListPages = 1'000'000;

// The whole file as one shared buffer, or "<path>: <reason>".
std::expected<support::SharedBytes, std::string> cli_read_pdf(std::string_view path);
// The same under another budget (the message still names 512 MiB); for tests.
std::expected<support::SharedBytes, std::string> cli_read_pdf_within(std::string_view path, std::uint64_t budget);

// The message for a failed open, without a subcommand prefix.
std::string cli_open_error(const render::PdfLoadError& error);

// Zero-based page indexes in the order given, repetitions kept.
std::expected<std::vector<std::uint64_t>, std::string> parse_page_list(std::string_view text);

// One page number: an optional "+" and decimal digits, at least 1.
std::expected<std::uint64_t, std::monostate> parse_page_number(std::string_view text);

}  // namespace sarnitex::cli
