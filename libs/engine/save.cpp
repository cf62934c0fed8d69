#include "engine/save.hpp"

#include <algorithm>
#include <filesystem>

#include "cos/save.hpp"
#include "cos/writer.hpp"
#include "engine/passwords.hpp"
#include "engine/refresh.hpp"
#include "forms/fields.hpp"
#include "render/open_document.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::uint64_t kReopenDecodeLimit = 1'073'741'824;

cos::SaveOptions save_options(const Engine& engine) {
  cos::SaveOptions options;
  options.id_seed = kEngineIdSeed;
  if (engine.now_hook) options.mod_date = cos::format_pdf_date(engine.now_hook());
  else if (const auto now = engine.system_clock.unix_seconds()) options.mod_date = cos::format_pdf_date(*now);
  return options;
}

// The writer under a guard: an escaping failure is a write failure.
template <class Write>
std::expected<SharedBytes, EngineError> guarded_write(Write&& write) {
  try {
    std::expected<support::Bytes, cos::Error> bytes = write();
    if (!bytes) return std::unexpected(EngineError::write_failed(bytes.error().message()));
    return std::make_shared<const support::Bytes>(std::move(*bytes));
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return std::unexpected(EngineError::write_failed(what.empty() ? "unknown error" : what));
  } catch (...) {
    return std::unexpected(EngineError::write_failed("unknown error"));
  }
}

bool has_usable_sections(const cos::Document& document) {
  return document.xref_sections && !document.xref_sections->empty();
}

}  // namespace

std::expected<SharedBytes, EngineError> current_bytes(const Engine& engine, DocId id) {
  auto found = engine.session(id);
  if (!found) return std::unexpected(found.error());
  const DocumentSession& session = **found;
  if (!session.document) return session.opened_bytes;
  const cos::Document& document = *session.document;
  const bool unchanged = document.edited_numbers().empty() && !document.full_rewrite &&
                         document.source == session.saved_bytes && !document.security_changed;
  if (unchanged && (has_usable_sections(document) || session_is_signed(session))) return session.saved_bytes;

  const cos::SaveOptions options = save_options(engine);
  auto cleared = clear_passwords_before_save(document);
  if (!cleared) return std::unexpected(cleared.error());
  const cos::Document& to_write = *cleared ? **cleared : document;

  if (to_write.needs_full_rewrite() || to_write.security_changed || to_write.source == session.saved_bytes ||
      !has_usable_sections(to_write))
    return guarded_write([&] { return cos::write_objects_and_xref(to_write, options); });

  // The current state was reached over updates written in memory since the
  // last save: carry its differences onto the saved bytes and append them
  // there as one update.
  return guarded_write([&]() -> std::expected<support::Bytes, cos::Error> {
    auto saved = cos::Document::open(session.saved_bytes, session.saved_security.permissions, kReopenDecodeLimit);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (auto carried = cos::Document::absorb_changes(*saved, to_write); !carried)
      return std::unexpected(std::move(carried.error()));
    return cos::write_objects_and_xref(*saved, options);
  });
}

std::expected<SharedBytes, EngineError> rewrite_bytes(const Engine& engine, DocId id) {
  auto found = engine.session(id);
  if (!found) return std::unexpected(found.error());
  const DocumentSession& session = **found;
  if (session_is_signed(session)) return std::unexpected(EngineError::signed_full_save());
  if (!session.document) return std::unexpected(EngineError::not_editable(session.cannot_edit_reason.value_or("")));
  const cos::SaveOptions options = save_options(engine);
  auto cleared = clear_passwords_before_save(*session.document);
  if (!cleared) return std::unexpected(cleared.error());
  const cos::Document& to_write = *cleared ? **cleared : *session.document;
  return guarded_write([&] { return to_write.save(options); });
}

std::expected<void, EngineError> check_reopens(const Engine& engine, DocId id, const SharedBytes& bytes) {
  auto found = engine.session(id);
  if (!found) return std::unexpected(found.error());
  const DocumentSession& session = **found;
  if (!session.document) return {};
  {
    auto reopened = cos::Document::open(bytes, session.current_security.permissions, kReopenDecodeLimit);
    if (!reopened) return std::unexpected(EngineError::reopen_failed(reopened.error().message()));
  }
  auto checked = render::check_page_count_after_edit(support::SharedBytes(bytes), session.password_view(),
                                                     session.page_count);
  if (!checked) return std::unexpected(EngineError::reopen_failed(checked.error().message()));
  return {};
}

std::expected<void, EngineError> adopt_saved_bytes(Engine& engine, DocId id, SharedBytes bytes,
                                                   const std::optional<std::string>& new_path) {
  auto found = engine.session(id);
  if (!found) return std::unexpected(found.error());
  DocumentSession& session = **found;
  if (session.document) {
    const SecurityPair security = session.current_security;
    // Typed values the written file left out (password fields) stay in the session.
    const forms::FieldValues values = forms::read_field_values(*session.document);
    auto opened = cos::Document::open(bytes, security.permissions, kReopenDecodeLimit);
    if (!opened) return std::unexpected(EngineError::reopen_failed(opened.error().message()));
    if (auto restored = forms::restore_field_values(*opened, values); !restored)
      return std::unexpected(EngineError::reopen_failed(restored.error().message()));
    *session.document = std::move(*opened);
    session.saved_bytes = bytes;
    session.saved_security = security;
  }
  if (new_path) {
    session.path = *new_path;
    session.name = std::filesystem::path(*new_path).filename().string();
  }
  session.unsaved = false;
  session.pending_save = false;
  session.revision += 1;
  sync_open_password(session);
  auto refreshed = refresh_full(session, true);
  if (!refreshed) {
    rebuild_renderer(session);
    return refreshed;
  }
  return {};
}

std::expected<void, EngineError> adopt_signed_bytes(Engine& engine, DocId id, SharedBytes bytes,
                                                    const std::optional<std::string>& new_path) {
  if (auto adopted = adopt_saved_bytes(engine, id, std::move(bytes), new_path); !adopted) return adopted;
  DocumentSession& session = *engine.find_session(id);
  if (session.document) {
    session.undo.clear();
    session.redo.clear();
  }
  return {};
}

}  // namespace sarnitex::engine
