#pragma once
// What the engine keeps of one open document. Loading fills in the rest
// of a session (its document, renderer, pages and history) as the loading
// code arrives; the engine root needs the id and the shared settings.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document.hpp"
#include "engine/error.hpp"
#include "engine/history_entry.hpp"
#include "engine/script_output.hpp"
#include "forms/fields.hpp"
#include "render/open_document.hpp"
#include "render/render_document.hpp"
#include "sign/signatures.hpp"
#include "support/bytes.hpp"
#include "support/secret.hpp"

namespace sarnitex::render {
class RasterPool;
}

namespace sarnitex::engine {

using DocId = std::uint64_t;

// The user's trusted certificates (DER), shared by every session of an engine.
using TrustStore = sign::TrustStore;

// The status texts drawn into signature appearances.
struct StatusLabels {
  std::string valid;
  std::string unknown;
  std::string invalid;
  bool operator==(const StatusLabels&) const = default;
};

// "Signature valid", "Validity unknown", "Signature invalid".
StatusLabels default_status_labels();

// The on/off state of one optional-content group for viewing.
struct LayerState {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  std::uint8_t on = 1;
  bool operator==(const LayerState&) const = default;
};
using LayerStates = std::shared_ptr<const std::vector<LayerState>>;

// The slot of a session's document-script worker: shared with the worker
// thread, guarded by its mutex. A holder that stopped with an unexpected
// failure while holding it leaves it poisoned.
struct ScriptWorkerSlot {
  std::mutex mutex;
  bool poisoned = false;
  // The worker's state; the script runtime fills it when it starts one.
  std::shared_ptr<void> worker;
};

struct SessionLoadContext;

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

  // ---- what loading fills in (also opened_bytes and cannot_edit_reason below)
  // The password that opened the document (the accepted form when the
  // object layer matched another encoding); after edits, undo and redo, the
  // open password of the current state. Never printed or logged.
  std::optional<support::SecretBytes> password;
  // The document report made when the renderer opened the file (page
  // sizes and rotations, notices).
  render::DocumentReport report;
  // Shown when the document is opened: at most 50, no two equal.
  std::vector<std::string> opening_notes;
  std::vector<std::string> other_notes;
  // The renderer copy: workers drawing the displayed document, started on
  // first use (renderer_copy) with worker_count workers.
  render::RenderDocumentSettings render_settings;
  std::shared_ptr<render::RasterPool> raster_pool;
  std::uint64_t worker_count = 0;
  // The optional-content groups' states for viewing; none when unread.
  LayerStates layer_states;
  std::shared_ptr<const std::vector<forms::FormField>> fields =
      std::make_shared<const std::vector<forms::FormField>>();
  // One entry per signature field: its signed state and whether its status
  // appearance was drawn. Loading lists it; refreshes after a change list it
  // again; batches and saving ask it whether the document is signed.
  std::shared_ptr<std::vector<sign::SignatureListing>> signature_fields =
      std::make_shared<std::vector<sign::SignatureListing>>();
  std::shared_ptr<sign::SignatureValidationCache> validation_cache =
      std::make_shared<sign::SignatureValidationCache>();
  std::shared_ptr<ScriptWorkerSlot> script_worker = std::make_shared<ScriptWorkerSlot>();
  double zoom = 100.0;
  // A form script ran too long while opening and the form's scripts are off.
  bool form_scripts_abandoned = false;

  // Loads the bytes into a new, unregistered session (id 0). Fails only
  // when the renderer cannot open the file.
  static std::expected<std::unique_ptr<DocumentSession>, render::PdfLoadError> load(
      const SessionLoadContext& context, std::string name, std::optional<std::string> path,
      support::SharedBytes bytes, std::optional<std::string_view> password);

  // The render document of the displayed copy, parsed on first use.
  render::RenderDocument& render_document();
  // The renderer copy's worker pool, started on first use.
  render::RasterPool& renderer_copy();
  // The password as text for the readers that take one (none when none).
  std::optional<std::string_view> password_view() const;

  // ---- edit history and saving (batch.hpp, history.hpp, save.hpp); loading
  // starts them from the bytes as opened and the password above
  SharedBytes opened_bytes;  // the file exactly as opened
  SharedBytes saved_bytes;   // the bytes last saved; the base of the next update
  std::optional<std::string> cannot_edit_reason;
  SecurityPair current_security;
  SecurityPair saved_security;  // the passwords that open saved_bytes
  std::vector<HistoryEntry> undo;  // newest last, at most 100
  std::vector<HistoryEntry> redo;
  std::uint64_t page_count = 0;
  std::uint64_t revision = 0;
  bool unsaved = false;
  bool pending_save = false;
  std::optional<ChangeRecord> last_change;
  std::vector<std::string> changed_fields;
  std::vector<std::string> batch_warnings;
  std::vector<std::string> warnings;
  // The bytes of the current state as the reading side last opened them.
  SharedBytes rendered_bytes;
  std::uint64_t byte_length = 0;
  bool encrypted_at_refresh = false;

  // Copying text and images is allowed, or the refusal that says so.
  std::expected<void, EngineError> check_copy_permission() const;

 private:
  std::shared_ptr<render::RenderDocument> render_document_;
};

// Whether the security settings allow copying text and images (printing).
// A session opened for viewing only has no handler to ask: an encrypted
// document counts as restricted.
bool session_copy_allowed(const DocumentSession& session);
bool session_print_allowed(const DocumentSession& session);

}  // namespace sarnitex::engine
