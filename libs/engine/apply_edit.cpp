#include "engine/apply_edit.hpp"

#include <fmt/format.h>

#include "organize/info.hpp"
#include "organize/pages.hpp"

namespace sarnitex::engine {

std::expected<void, EngineError> apply_edit(cos::Document& document, const Edit& edit, EditContext& context) {
  if (const auto* rotate = std::get_if<Edit::RotatePages>(&edit.value)) {
    const std::vector<std::size_t> pages(rotate->pages.begin(), rotate->pages.end());
    if (auto r = organize::rotate_pages(document, pages, rotate->degrees); !r)
      return std::unexpected(EngineError::organize(r.error()));
    return {};
  }
  if (const auto* info = std::get_if<Edit::SetDocumentInfo>(&edit.value)) {
    if (auto r = organize::set_document_info(document, info->key, info->value); !r)
      return std::unexpected(EngineError::organize(r.error()));
    return {};
  }
  if (const auto* group = std::get_if<Edit::EditGroup>(&edit.value)) {
    for (const Edit& member : group->edits)
      if (auto r = apply_edit(document, member, context); !r) return r;
    return {};
  }
  return std::unexpected(EngineError::refused(fmt::format("{}: not available in this build", edit.history_label().text)));
}

}  // namespace sarnitex::engine
