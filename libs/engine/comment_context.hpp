#pragma once
// What an edit that creates or changes a comment writes into it: a fresh
// unique name and the comment author.
#include <optional>
#include <string>

#include "engine/edit_context.hpp"

namespace sarnitex::engine {

struct CommentContext {
  std::string name;                   // a version-4 UUID, lower-case hexadecimal
  std::optional<std::string> author;  // none when the edit state has none
};

// Draws the name from the edit state's generator (its counter advances by 2).
CommentContext new_comment_context(EditContext& context);

}  // namespace sarnitex::engine
