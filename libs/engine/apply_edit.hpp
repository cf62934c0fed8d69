#pragma once
// The one dispatcher that carries out an `Edit` on a batch's working copy:
// each kind goes to the library that owns it. A kind whose library this
// build lacks is refused with "<label>: not available in this build"
// before anything changes.
#include <cstddef>
#include <expected>
#include <span>

#include "cos/document.hpp"
#include "engine/edit.hpp"
#include "engine/edit_context.hpp"
#include "engine/error.hpp"

namespace sarnitex::engine {

std::expected<void, EngineError> apply_edit(cos::Document& document, const Edit& edit, EditContext& context);

// Runs a group's edits in order through `apply_edit`, keeping the per-edit
// records across them; stops at the first failure. A group holding "Run form
// script" is refused before any item.
std::expected<void, EngineError> apply_edit_group(cos::Document& document, std::span<const Edit> edits,
                                                  EditContext& context);

// Whether this build carries out edits of the kind.
bool edit_kind_available(EditKind kind);

// Whether clearing the form at `index` runs without field scripts: a script
// item follows it in the group.
bool suppresses_field_scripts(std::span<const Edit> edits, std::size_t index);

}  // namespace sarnitex::engine
