#pragma once
// Writes a file through a temporary file in the target folder that is then
// renamed into place, so a reader never sees a half-written file and a
// failed write leaves any earlier file untouched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace sarnitex::support {

// On failure the message names the step and the operating system's reason,
// e.g. "could not create a temporary file in /x: Permission denied".
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace sarnitex::support
