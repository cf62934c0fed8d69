#pragma once
// The one road by which a document changes: an edit (often a group) is
// applied to a copy-on-write copy of the session's document and swapped
// in only when every check passed; it becomes one undo step, and the
// session's derived state is refreshed by the edit's change category. A
// refused or failed batch leaves the session as it was.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "engine/error.hpp"

namespace sarnitex::engine {

// A session keeps at most this many undo steps.
inline constexpr std::size_t kUndoLimit = 100;

struct BatchResult {
  // The value the edit reports to its caller; none for most kinds.
  std::optional<std::string> output;
  // The notes and warnings of the batch.
  std::vector<std::string> texts;
};

std::expected<BatchResult, EngineError> apply_edit_batch(Engine& engine, DocId id, Edit edit);
// apply_edit_batch, its output and texts dropped.
std::expected<void, EngineError> apply_edits(Engine& engine, DocId id, Edit edit);

// Runs before the dispatcher on the working copy when set (tests make an
// edit throw with it).
using ApplyOverride = std::function<void(const Edit&)>;
void set_apply_override_for_testing(ApplyOverride hook);

}  // namespace sarnitex::engine
