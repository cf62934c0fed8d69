#pragma once
// What the engine keeps of one open document. Loading fills in the rest
// of a session (its document, renderer, pages and history) as the loading
// code arrives; the engine root needs the id and the shared settings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Everything the document's scripts reported in this session.
  ScriptRunOutput script_output;
};

}  // namespace sarnitex::engine
