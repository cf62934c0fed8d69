#pragma once
// A session as file bytes: the file as opened (or last saved) when nothing
// changed, else the last saved bytes followed by one incremental update
// holding every change since, or a full rewrite (never while signed).
// Written bytes are checked to open again before they reach a file, then
// adopted as the session's new base. Nothing here touches the file system.
#include <expected>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "engine/error.hpp"
#include "engine/history_entry.hpp"

namespace sarnitex::engine {

std::expected<SharedBytes, EngineError> current_bytes(const Engine& engine, DocId id);
std::expected<SharedBytes, EngineError> rewrite_bytes(const Engine& engine, DocId id);
std::expected<void, EngineError> check_reopens(const Engine& engine, DocId id, const SharedBytes& bytes);
std::expected<void, EngineError> adopt_saved_bytes(Engine& engine, DocId id, SharedBytes bytes,
                                                   const std::optional<std::string>& new_path = std::nullopt);
// adopt_saved_bytes, then the history ends: signing can't be undone.
std::expected<void, EngineError> adopt_signed_bytes(Engine& engine, DocId id, SharedBytes bytes,
                                                    const std::optional<std::string>& new_path = std::nullopt);

}  // namespace sarnitex::engine
