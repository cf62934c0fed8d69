// Registering loaded sessions, the guarded open and earlier revisions.
#include <algorithm>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/load.hpp"
#include "render/raster_pool.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::string_view kPdfSuffix = ".pdf";

// Draws the status appearances again and restarts the renderer copy on
// the new displayed document.
void redraw_signatures(DocumentSession& session) {
  refresh_signature_fields(session.document ? &*session.document : nullptr, nullptr, *session.signature_fields,
                           *session.status_labels);
  // A started renderer copy is restarted; one not started yet starts on
  // the new displayed document when first used.
  if (session.raster_pool) {
    session.raster_pool.reset();
    session.renderer_copy();
  }
}

std::string unexpected_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    const char* what = e.what();
    return what && *what ? std::string(what) : std::string("unknown error");
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

DocId Engine::add_session(std::unique_ptr<DocumentSession> session) {
  const DocId id = last_doc_id + 1;
  last_doc_id = id;
  session->id = id;

  if (session->trust_store && session->trust_store == trust_store) {
    if (!session->status_labels || *session->status_labels != *status_labels) {
      session->status_labels = status_labels;
      const bool drawn = std::any_of(session->signature_fields->begin(), session->signature_fields->end(),
                                     [](const sign::SignatureListing& s) { return s.verdict_shown; });
      if (drawn && session->document) redraw_signatures(*session);
    }
  } else {
    session->status_labels = status_labels;
    session->trust_store = trust_store;
    if (!session->signature_fields->empty() && session->document) {
      *session->signature_fields = sign::list_signatures(*session->document, session->document->source_view(),
                                                   *trust_store, *session->validation_cache);
      redraw_signatures(*session);
    }
  }
  // Open-time document scripts wait for the script runtime: sessions
  // behave as with scripts off.
  sessions.push_back(std::move(session));
  return id;
}

SessionLoadContext Engine::load_context() const {
  SessionLoadContext context;
  if (now_hook) {
    const std::int64_t now = now_hook();
    if (now >= 0) context.now = static_cast<std::uint64_t>(now);
  } else if (const auto now = system_clock.unix_seconds()) {
    context.now = static_cast<std::uint64_t>(*now);
  }
  context.trust_store = trust_store;
  context.status_labels = status_labels;
  context.script_time_factor = script_time_factor.value_or(1);
  context.scripts_off = scripts_disabled;
  context.xfa_session_flag = script_flag;
  context.fault_hook = load_fault_hook;
  return context;
}

std::expected<DocId, render::PdfLoadError> Engine::open_bytes_guarded(std::string name, std::optional<std::string> path,
                                                                      support::SharedBytes bytes,
                                                                      std::optional<std::string_view> password) {
  const SessionLoadContext context = load_context();
  std::expected<std::unique_ptr<DocumentSession>, render::PdfLoadError> loaded =
      std::unexpected(render::PdfLoadError{});
  try {
    loaded = DocumentSession::load(context, std::move(name), std::move(path), std::move(bytes), password);
  } catch (...) {
    // The whole message stands alone: callers put the file's name in front.
    return std::unexpected(render::PdfLoadError::unsupported_encryption(
        fmt::format("reading it failed unexpectedly ({})", unexpected_text())));
  }
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return add_session(std::move(*loaded));
}

std::expected<DocId, std::string> Engine::open_revision(DocId id, std::uint64_t revision) {
  DocumentSession* session = find_session(id);
  if (!session) return std::unexpected(EngineError::no_such_document().message());
  const std::vector<std::uint64_t> ends =
      session->document ? session->document->revision_ends() : std::vector<std::uint64_t>{};
  if (revision == 0 || revision > ends.size())
    return std::unexpected(fmt::format("the document has {} revision(s)", ends.size()));

  const support::ByteView all = session->opened_bytes ? support::ByteView(*session->opened_bytes) : support::ByteView();
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(ends[revision - 1], all.size()));
  // The object layer reads a whole buffer of its own: the cut is copied once.
  support::SharedBytes cut(support::Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end)));

  std::string_view stem = session->name;
  if (stem.ends_with(kPdfSuffix)) stem.remove_suffix(kPdfSuffix.size());
  std::string name = fmt::format("{} (revision {}).pdf", stem, revision);

  auto opened = open_bytes_guarded(std::move(name), std::nullopt, std::move(cut), session->password_view());
  if (!opened) return std::unexpected(opened.error().message());
  return *opened;
}

}  // namespace sarnitex::engine
