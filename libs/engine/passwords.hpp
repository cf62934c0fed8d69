#pragma once
// Typed password values never leave the program inside a written file:
// every write of a session's document goes through a copy with the
// password fields and XFA password values emptied.
#include <expected>
#include <optional>

#include "cos/document.hpp"
#include "engine/error.hpp"

namespace sarnitex::engine {

// None: write the document as it is; a document: write this cleared copy
// instead. The document itself is never changed.
std::expected<std::optional<cos::Document>, EngineError> clear_passwords_before_save(const cos::Document& document);

}  // namespace sarnitex::engine
