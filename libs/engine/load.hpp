#pragma once
// Loading a document into a session: one guarded open of one shared byte
// buffer by the object layer and the renderer, the lost page tree rebuilt
// from the page objects, documents the object layer refuses kept for
// viewing with its reason, and the write-and-reopen step that loading uses
// when it changes the document.
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "engine/session.hpp"
#include "render/open_document.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

// The object layer reads at most this much while loading.
inline constexpr std::uint64_t kLoadByteLimit = 1'073'741'824;
// Opening notes kept per session.
inline constexpr std::size_t kMaxOpeningNotes = 50;

// What a caller hands loading from its engine, built just before the load.
struct SessionLoadContext {
  // Unix seconds: the engine's clock hook, else the system clock; none
  // before 1970.
  std::optional<std::uint64_t> now;
  std::shared_ptr<const TrustStore> trust_store = std::make_shared<const TrustStore>();
  std::shared_ptr<const StatusLabels> status_labels =
      std::make_shared<const StatusLabels>(default_status_labels());
  std::uint32_t script_time_factor = 1;
  bool scripts_off = false;
  bool xfa_session_flag = false;
  // Tests only: called inside the load, to make it fail unexpectedly.
  void (*fault_hook)() = nullptr;
};

// The password the object layer's security handler accepted, as text:
// UTF-8 when the bytes are valid UTF-8, else read as PDFDocEncoding. None
// without a handler or an accepted password. The temporary copy is wiped.
std::optional<std::string> accepted_password_text(const cos::Document* document);

// Appends each text the list does not hold yet, while it holds fewer than
// `limit` texts (the opening notes keep kMaxOpeningNotes).
void push_unique_strings(std::vector<std::string>& list, const std::vector<std::string>& texts,
                         std::size_t limit = std::numeric_limits<std::size_t>::max());

// The viewing states of the document's optional-content groups: the
// default configuration (BaseState, ON, OFF), then each auto-state rule
// with Event View through the groups' /Usage /View /ViewState. None without
// a document or without readable rules.
LayerStates view_layer_states(const cos::Document* document);

std::shared_ptr<ScriptWorkerSlot> new_script_worker_slot();

// The worker count of a session's renderer copy for a processor count:
// 1 for at most 1, else min(n, 8) - 1; 3 when the count is unknown.
std::uint64_t session_worker_count(std::optional<std::uint64_t> processors);

// The documents loading works on after a write-and-reopen.
struct RebuiltDocuments {
  render::DocumentReport report;
  cos::Document document;
  std::shared_ptr<const support::Bytes> bytes;
  std::vector<std::string> notes;
};

// Writes the document (an incremental update unless it needs a rewrite),
// opens the bytes for the renderer with the first password and for the
// object layer with the second, and carries over the old document's
// warnings the new one lacks. The error is a text.
std::expected<RebuiltDocuments, std::string> rebuild_session_documents(const cos::SaveOptions& options,
                                                                       const cos::Document& document,
                                                                       std::optional<std::string_view> render_password,
                                                                       std::optional<std::string_view> object_password);
// The same with the loader's notes attached (dropped on failure).
std::expected<RebuiltDocuments, std::string> rebuild_loaded_document(const cos::SaveOptions& options,
                                                                     const cos::Document& document,
                                                                     std::optional<std::string_view> render_password,
                                                                     std::optional<std::string_view> object_password,
                                                                     std::vector<std::string> notes);

// "laying it out failed unexpectedly (<text>)".
render::PdfLoadError layout_failure_error(std::string_view text);

// open_document_checked, reusing the report of the last successful open
// when the same buffer is opened again with the same password (a copy, so
// that warnings appended by one caller never reach another).
std::expected<render::DocumentReport, render::PdfLoadError> open_document_checked_once(
    const support::SharedBytes& bytes, std::optional<std::string_view> password);

// The password the command line keeps for the object layer: none without
// a password; else, when the object layer opens the bytes with it, the
// form its security handler accepted (as text), or the given password.
std::optional<std::string> open_object_document(const std::shared_ptr<const support::Bytes>& bytes,
                                                std::optional<std::string_view> password);

// A file to export page images from, and its render document.
struct RenderSource {
  support::SharedBytes bytes;
  std::optional<std::string> password;
};
struct PreparedPageExport {
  RenderSource source;
  std::shared_ptr<render::RenderDocument> document;
};
PreparedPageExport prepare_page_export(RenderSource source);

// The message of a repaired page tree.
std::string page_tree_repair_warning(std::size_t pages);

// The displayed copy with signature status appearances drawn in. Drawing
// them comes with the signing work: every mark is cleared and the base
// document is returned.
std::shared_ptr<render::RenderDocument> refresh_signature_fields(const cos::Document* document,
                                                                 std::shared_ptr<render::RenderDocument> base,
                                                                 std::vector<sign::SignatureListing>& listing,
                                                                 const StatusLabels& labels);

// Marks the widgets of XFA click fields. Comes with the XFA work: does nothing yet.
void xfa_click_marks(const cos::Document& document, const std::vector<forms::FormField>& fields);

}  // namespace sarnitex::engine
