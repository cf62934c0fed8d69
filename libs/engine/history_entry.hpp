#pragma once
// The small records a session keeps for its edit history and saving: the
// password pair of a document state, one undo or redo step and the record
// of the last change.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "engine/edit.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

using SharedBytes = std::shared_ptr<const support::Bytes>;

// The passwords a document state is protected with: the open (user)
// password first, the permissions (owner) password second. The object
// layer opens the state with the second.
struct SecurityPair {
  std::optional<std::string> open;
  std::optional<std::string> permissions;
  bool operator==(const SecurityPair&) const = default;
};

// One undo or redo step: its label, the document and passwords on the other
// side of the step, and the step's change category. Entries share the file
// bytes, object cache and unchanged objects with the session's document.
struct HistoryEntry {
  HistoryLabel label;
  cos::Document document;
  SecurityPair security;
  std::uint8_t category = 0;
};

// What the last change touched.
struct ChangeRecord {
  EditKind kind = EditKind::EditGroup;
  std::string label;
  bool operator==(const ChangeRecord&) const = default;
};

}  // namespace sarnitex::engine
