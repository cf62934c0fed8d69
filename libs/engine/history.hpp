#pragma once
// Undo and redo: whole document states swapped between the session and
// the top entry of a stack; nothing is replayed.
#include <expected>
#include <vector>

#include "engine/engine.hpp"
#include "engine/error.hpp"
#include "engine/history_entry.hpp"

namespace sarnitex::engine {

// Removes the oldest entry; the others move down by one.
HistoryEntry history_drop_oldest(std::vector<HistoryEntry>& undo);

std::expected<HistoryLabel, EngineError> undo(Engine& engine, DocId id);
std::expected<HistoryLabel, EngineError> redo(Engine& engine, DocId id);

enum class HistoryDirection : std::uint8_t { Undo, Redo };
// "Undo {}" or "Redo {}" with the top entry's label; none when the stack is empty.
std::optional<std::string> undo_redo_label(const Engine& engine, DocId id, HistoryDirection which);

}  // namespace sarnitex::engine
