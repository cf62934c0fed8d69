#pragma once
// What the assembling subcommands (edit, combine, extract, split) share:
// opening the input as an engine session, the file stem that names split
// parts and combined sources, and the one writer of every output file.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "support/bytes.hpp"

namespace sarnitex::cli {

// Loads the bytes as a new session of the engine and registers it; a crash
// inside the load comes back as an unreadable-file error.
std::expected<engine::DocId, render::PdfLoadError> cli_open_session(engine::Engine& engine, std::string_view name,
                                                                   std::optional<std::string_view> path,
                                                                   const support::SharedBytes& bytes,
                                                                   std::optional<std::string_view> password);

// The bytes as one whole shared buffer (no copy when they already are).
std::shared_ptr<const support::Bytes> whole_buffer(const support::SharedBytes& bytes);

// The last component of the path without its last extension: ".profile"
// and ".." stay whole; a path without an ordinary last component (ending
// in "/", "." or "..", or a root) is its whole text.
std::string file_stem_text(std::string_view path);

// Saves the bytes at the path through a temporary file renamed into place;
// the failure reads "<path>: <reason>".
std::expected<void, std::string> cli_write_output(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace sarnitex::cli
