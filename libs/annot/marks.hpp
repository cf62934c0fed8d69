#pragma once
// Annotations as the engine asks about them before the annotation model
// lands. Until Fill & Sign marks can be told apart, any annotation on a
// page counts as one, so that flattening them is refused rather than
// reported as done with nothing changed.
#include <string>
#include <vector>

#include "cos/document.hpp"

namespace sarnitex::annot {

// Yes when some page holds an annotation.
bool has_visible_fill_sign_marks(const cos::Document& document);

struct Comment {
  std::size_t page = 0;
  std::string subtype;
};
// The comments of every page; none are listed yet.
std::vector<Comment> list_comments(const cos::Document& document);

}  // namespace sarnitex::annot
