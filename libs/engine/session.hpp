#pragma once
// What the engine keeps of one open document. Loading fills in the rest
// of a session (its document, renderer, pages and history) as the loading
// code arrives; the engine root needs the id and the shared settings.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "engine/error.hpp"
#include "engine/script_output.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

using DocId = std::uint64_t;

// The user's trusted certificates (DER), shared by every session of an engine.
struct TrustStore {
  std::vector<support::Bytes> certificates;
};

// The status texts drawn into signature appearances.
struct StatusLabels {
  std::string valid;
  std::string unknown;
  std::string invalid;
  bool operator==(const StatusLabels&) const = default;
};

// "Signature valid", "Validity unknown", "Signature invalid".
StatusLabels default_status_labels();

struct DocumentSession {
  DocId id = 0;
  std::string name;
  std::optional<std::string> path;
  std::shared_ptr<const TrustStore> trust_store;
  std::shared_ptr<const StatusLabels> status_labels;
  // The editable object-layer document; none when the file could only be
  // opened for viewing.
  std::optional<cos::Document> document;
  // Whether the document as the renderer read it is encrypted.
  bool encrypted = false;
  // Everything the document's scripts reported in this session.
  ScriptRunOutput script_output;

  // Copying text and images is allowed, or the refusal that says so.
  std::expected<void, EngineError> check_copy_permission() const;
};

// Whether the security settings allow copying text and images (printing).
// A session opened for viewing only has no handler to ask: an encrypted
// document counts as restricted.
bool session_copy_allowed(const DocumentSession& session);
bool session_print_allowed(const DocumentSession& session);

}  // namespace sarnitex::engine
