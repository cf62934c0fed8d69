#pragma once
// Text rules of the check runner and its per-file child: the escaping of
// statuses, paths and details on the runner's lines, lengths counted in
// characters (code points), the status slug of an open failure, Unicode
// white-space trimming and the --timeout and --dpi value checks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarnitex::cli {

// The text with backslash, double and single quote preceded by a
// backslash; tab, carriage return, line feed and NUL as \t \r \n \0; any
// other character that does not print (control, format, surrogate,
// private-use, unassigned, separators but the space) and a combining
// character at the very start as \u{hex}. Input must be valid UTF-8.
std::string check_escape(std::string_view text);

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

// The text padded on the right with spaces to at least `width` characters.
std::string pad_chars(std::string_view text, std::size_t width);

// The status word of an open failure: the first four runs of letters and
// digits of the message, joined with "-", in lower case.
std::string open_error_slug(std::string_view message);

// Valid UTF-8 text without the Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The --timeout value: an optional "+" and decimal digits, within 64 bits,
// above zero.
std::optional<std::uint64_t> parse_check_timeout(std::string_view text);

// The --dpi value: an optional "+" and a decimal number read in 32-bit
// precision, finite and above zero.
std::optional<float> parse_dpi_option(std::string_view text);

// The messages of a refused --timeout or --dpi, with the value as typed.
std::string bad_timeout_message(std::string_view value);
std::string bad_dpi_message(std::string_view value);

}  // namespace sarnitex::cli
