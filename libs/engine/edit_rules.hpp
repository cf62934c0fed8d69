#pragma once
// What an edit asks of the document before and after it is applied: the
// permission it needs, the passwords it sets, whether it deletes pages,
// which form fields it fills, and the record of the change.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "crypt/security.hpp"
#include "engine/edit.hpp"
#include "engine/error.hpp"
#include "engine/history_entry.hpp"

namespace sarnitex::cos {
class Document;
}

namespace sarnitex::engine {

// The words naming the change the permissions forbid, or none when the
// edit is allowed. Owner rights allow everything.
std::optional<const char*> change_summary_text(const Edit& edit, const crypt::Permissions& permissions);
// The same as a refusal: "the document's security settings don't allow …".
std::expected<void, EngineError> check_edit_permission(const Edit& edit, const crypt::Permissions& permissions);

// The passwords the edit gives the document: ProtectWithPassword's pair
// (a missing permissions password takes the open password), RemoveSecurity
// none and none; in a group the last member that has one decides.
std::optional<SecurityPair> edit_security_change(const Edit& edit);

// A DeletePages edit at any depth of a group.
bool edit_deletes_pages(const Edit& edit);

// The names FillField edits fill and whether a ClearForm edit is present,
// at any depth of a group.
void edit_filled_fields(const Edit& edit, std::vector<std::string>& names, bool& clears_form);

// What the change touched, kept as the session's last change.
ChangeRecord record_change(const Edit& edit, const cos::Document& working);

}  // namespace sarnitex::engine
