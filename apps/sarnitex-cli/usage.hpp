#pragma once
// The program's usage text and version banner.
#include <array>
#include <string>
#include <string_view>

namespace sarnitex::cli {

inline constexpr std::string_view kProgramName = "sarnitex-cli";
inline constexpr std::string_view kVersion = "0.21.1";
// Where users get help and give feedback (the forum), the project's web
// site and its source repository.
inline constexpr std::string_view kHelpAddress = "https://forum.sarnitex.org";
inline constexpr std::string_view kWebAddress = "https://sarnitex.org";
inline constexpr std::string_view kSourceAddress = "https://code.sarnitex.org/sarnitex/sarnitex-cli";

// The usage text, ending with the help line and without a newline after it.
const std::string& usage_text();

// The four lines --version prints, without newlines.
std::array<std::string, 4> version_lines();

}  // namespace sarnitex::cli
