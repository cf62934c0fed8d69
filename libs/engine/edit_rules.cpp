#include "engine/edit_rules.hpp"

#include <algorithm>

#include "cos/document.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::int32_t kModify = 8;
constexpr std::int32_t kCopy = 16;
constexpr std::int32_t kAnnotations = 32;
constexpr std::int32_t kFillIn = 256;
constexpr std::int32_t kAssemble = 1024;
constexpr std::int32_t kAllRights = 0xF3C;

bool kind_between(EditKind kind, EditKind first, EditKind last) {
  const auto k = static_cast<int>(kind);
  return k >= static_cast<int>(first) && k <= static_cast<int>(last);
}

}  // namespace

std::optional<const char*> change_summary_text(const Edit& edit, const crypt::Permissions& permissions) {
  if (permissions.owner) return std::nullopt;
  const std::int32_t p = permissions.flags;
  const bool old_revision = permissions.revision < 3;
  const auto has = [p](std::int32_t bits) { return (p & bits) == bits; };
  const bool assembly = old_revision ? has(kModify) : has(kAssemble);
  const EditKind kind = edit.kind();
  if (kind == EditKind::EditGroup) {
    for (const Edit& member : std::get<Edit::EditGroup>(edit.value).edits)
      if (auto refused = change_summary_text(member, permissions)) return refused;
    return std::nullopt;
  }
  if (kind_between(kind, EditKind::RotatePages, EditKind::BookmarksFromStructure) && kind != EditKind::SetDocumentInfo)
    return assembly ? std::nullopt : std::optional(EngineError::kPageChangesPhrase);
  if (kind == EditKind::NumberPages) return assembly ? std::nullopt : std::optional(EngineError::kPageChangesPhrase);
  if (kind == EditKind::BookmarksFromTextStyles) {
    if (!assembly) return EngineError::kPageChangesPhrase;
    return has(kCopy) ? std::nullopt : std::optional(EngineError::kCopyingPhrase);
  }
  if (kind_between(kind, EditKind::AddMeasurement, EditKind::SetCommentIcon) || kind == EditKind::PasteComments)
    return has(kAnnotations) ? std::nullopt : std::optional(EngineError::kCommentsPhrase);
  if (kind == EditKind::FillField || kind == EditKind::ClearForm || kind == EditKind::SetFieldImage ||
      kind == EditKind::SetFieldImageAt || kind == EditKind::RunJavaScript || kind == EditKind::RunFormScript) {
    const bool allowed = has(kAnnotations) || (!old_revision && has(kFillIn));
    return allowed ? std::nullopt : std::optional(EngineError::kFillingPhrase);
  }
  if (kind == EditKind::ConvertColours && std::get<Edit::ConvertColours>(edit.value).annotations) {
    if (!has(kModify)) return EngineError::kChangesPhrase;
    return has(kAnnotations) ? std::nullopt : std::optional(EngineError::kCommentsPhrase);
  }
  if (kind == EditKind::SaveAsPdfA)
    return has(kAllRights) ? std::nullopt : std::optional(EngineError::kPdfaEncryptionPhrase);
  if (kind == EditKind::ProtectWithPassword || kind == EditKind::RemoveSecurity)
    return has(kAllRights) ? std::nullopt : std::optional(EngineError::kSecurityPhrase);
  return has(kModify) ? std::nullopt : std::optional(EngineError::kChangesPhrase);
}

std::expected<void, EngineError> check_edit_permission(const Edit& edit, const crypt::Permissions& permissions) {
  if (auto words = change_summary_text(edit, permissions)) return std::unexpected(EngineError::not_permitted(*words));
  return {};
}

std::optional<SecurityPair> edit_security_change(const Edit& edit) {
  if (const auto* protect = std::get_if<Edit::ProtectWithPassword>(&edit.value)) {
    SecurityPair pair{protect->open_password, protect->permissions_password};
    if (!pair.permissions) pair.permissions = pair.open;
    return pair;
  }
  if (std::holds_alternative<Edit::RemoveSecurity>(edit.value)) return SecurityPair{};
  if (const auto* group = std::get_if<Edit::EditGroup>(&edit.value)) {
    for (auto it = group->edits.rbegin(); it != group->edits.rend(); ++it)
      if (auto change = edit_security_change(*it)) return change;
  }
  return std::nullopt;
}

bool edit_deletes_pages(const Edit& edit) {
  if (edit.kind() == EditKind::DeletePages) return true;
  if (const auto* group = std::get_if<Edit::EditGroup>(&edit.value))
    return std::ranges::any_of(group->edits, [](const Edit& e) { return edit_deletes_pages(e); });
  return false;
}

void edit_filled_fields(const Edit& edit, std::vector<std::string>& names, bool& clears_form) {
  if (const auto* fill = std::get_if<Edit::FillField>(&edit.value)) names.push_back(fill->name);
  if (edit.kind() == EditKind::ClearForm) clears_form = true;
  if (const auto* group = std::get_if<Edit::EditGroup>(&edit.value))
    for (const Edit& member : group->edits) edit_filled_fields(member, names, clears_form);
}

ChangeRecord record_change(const Edit& edit, const cos::Document&) {
  return ChangeRecord{edit.kind(), edit.history_label().text};
}

}  // namespace sarnitex::engine
