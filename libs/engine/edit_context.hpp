#pragma once
// What one transaction hands to the edits it carries out: the clock, the
// generator of new identifiers and the source of random bytes.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.hpp"

namespace sarnitex::engine {

// Fills the buffer with secure random bytes, or says why it could not.
using RandomSource = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

// The operating system's random source.
RandomSource os_random_source();

// What the session's document-script worker remembers of the form: its list
// of calculated fields, its per-field state and its shared field snapshot.
struct ScriptWorkerCache {
  std::vector<std::string> calculated_fields = {};
  std::vector<std::pair<std::string, std::string>> field_state = {};
  std::shared_ptr<const void> field_snapshot = {};
};

// A redaction mark that an edit of the batch applied, with its page.
struct AppliedRedaction {
  std::uint64_t page = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RedactionRecord {
  bool applied = false;
  std::vector<AppliedRedaction> marks = {};
};

// The edit state one batch carries from edit to edit; the batch keeps what
// it collected only when the whole batch succeeds.
struct EditContext {
  // The PDF date text of the transaction's now; none before 1970.
  std::optional<std::string> now_text{};
  CalendarDate today{};
  std::uint64_t identity_seed = 0;
  std::uint64_t identity_counter = 0;
  RandomSource random_source = os_random_source();

  // What the batch hands in and collects.
  std::uint64_t page_count = 0;
  std::string document_path = {};
  std::vector<std::string> warnings = {};
  std::vector<std::string> notes = {};
  // The value the edit reports to its caller (an identifier of what it made).
  std::optional<std::string> output = {};

  // Written as the author of new comments and attachments.
  std::optional<std::string> comment_author = {};
  // Present when the session runs document scripts.
  std::optional<ScriptWorkerCache> script_worker = {};
  // Clearing the form runs no field scripts (a script item follows in the group).
  bool suppress_field_scripts = false;
  // Per-edit records, emptied before every top-level edit and kept across
  // the items of a group.
  RedactionRecord redaction = {};
  // (old full field name, new full field name) of the last page import.
  std::vector<std::pair<std::string, std::string>> page_import_renames = {};
};

}  // namespace sarnitex::engine
