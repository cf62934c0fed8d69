#pragma once
// The per-kind dispatcher an edit batch calls on its working copy. This
// build carries out page rotation, document information and groups; every
// other kind is refused with "<label>: not available in this build".
#include <expected>

#include "cos/document.hpp"
#include "engine/edit.hpp"
#include "engine/edit_context.hpp"
#include "engine/error.hpp"

namespace sarnitex::engine {

std::expected<void, EngineError> apply_edit(cos::Document& document, const Edit& edit, EditContext& context);

}  // namespace sarnitex::engine
