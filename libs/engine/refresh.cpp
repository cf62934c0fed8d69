#include "engine/refresh.hpp"

#include <algorithm>

#include "cos/save.hpp"
#include "crypt/security.hpp"
#include "forms/fields.hpp"
#include "render/open_document.hpp"

namespace sarnitex::engine {
namespace {

RefreshOverride& override_slot() {
  static RefreshOverride hook;
  return hook;
}

bool has_pending_edits(const cos::Document& document) {
  return !document.edited_numbers().empty() || document.security_changed;
}

// Lists the signatures again over the bytes of the current state; the
// stored listing is replaced only when the new one differs.
void relist_signatures(DocumentSession& session, const SharedBytes& bytes) {
  if (!session.document) return;
  static const sign::TrustStore no_trust;
  const support::ByteView view = bytes ? support::ByteView(*bytes) : session.document->source_view();
  auto listed = sign::list_signatures(*session.document, view, session.trust_store ? *session.trust_store : no_trust,
                                      *session.validation_cache);
  if (session.signature_fields && *session.signature_fields == listed) return;
  session.signature_fields = std::make_shared<std::vector<sign::SignatureListing>>(std::move(listed));
}

}  // namespace

void set_refresh_override_for_testing(RefreshOverride hook) { override_slot() = std::move(hook); }
const RefreshOverride& refresh_override() { return override_slot(); }

void sync_open_password(DocumentSession& session) {
  if (!session.document) return;
  if (session.current_security.open) session.password.emplace(std::string_view(*session.current_security.open));
  else session.password.reset();
}

bool document_encrypted(const cos::Document& document) {
  if (document.security_changed) return document.new_security != nullptr;
  return document.security != nullptr;
}

std::expected<SharedBytes, EngineError> current_state_bytes(const DocumentSession& session) {
  const cos::Document& document = *session.document;
  if (!has_pending_edits(document) && !document.full_rewrite) return document.source;
  cos::SaveOptions options;
  options.id_seed = kEngineIdSeed;
  try {
    auto bytes = cos::write_objects_and_xref(document, options);
    if (!bytes) return std::unexpected(EngineError::write_failed(bytes.error().message()));
    return std::make_shared<const support::Bytes>(std::move(*bytes));
  } catch (const std::exception& e) {
    return std::unexpected(EngineError::write_failed(e.what()));
  }
}

void release_renderer(DocumentSession& session) {
  if (!session.document) return;
  session.rendered_bytes = session.document->source;
  if (session.signature_fields) {
    auto records = *session.signature_fields;
    for (auto& r : records) r.verdict_shown = false;
    session.signature_fields = std::make_shared<std::vector<sign::SignatureListing>>(std::move(records));
  }
}

std::expected<void, EngineError> refresh_full(DocumentSession& session, bool /*empty_page_objects*/) {
  release_renderer(session);
  if (!session.document) return {};
  auto bytes = current_state_bytes(session);
  if (!bytes) return std::unexpected(bytes.error());
  // Only the page list is read here; the listings of the report wait for
  // their first reader.
  auto report = render::open_document_checked(support::SharedBytes(*bytes), session.password_view());
  if (!report) return std::unexpected(EngineError::reopen_failed(report.error().message()));
  session.page_count = report->pages.size();
  session.encrypted_at_refresh = document_encrypted(*session.document);
  session.encrypted = session.encrypted_at_refresh;
  relist_signatures(session, *bytes);
  session.byte_length = (*bytes)->size();
  session.rendered_bytes = std::move(*bytes);
  return {};
}

std::expected<void, EngineError> refresh_page_content(DocumentSession& session) {
  release_renderer(session);
  if (!session.document) return {};
  auto bytes = current_state_bytes(session);
  if (!bytes) return std::unexpected(bytes.error());
  auto checked = render::check_page_count_after_edit(support::SharedBytes(*bytes), session.password_view(),
                                                     session.page_count);
  if (!checked) return std::unexpected(EngineError::reopen_failed(checked.error().message()));
  relist_signatures(session, *bytes);
  session.byte_length = (*bytes)->size();
  session.rendered_bytes = std::move(*bytes);
  return {};
}

std::expected<void, EngineError> refresh_by_category(DocumentSession& session, std::uint8_t category) {
  if (const RefreshOverride& hook = refresh_override()) return hook(session, category);
  const bool encryption_differs = session.document
                                      ? document_encrypted(*session.document) != session.encrypted_at_refresh
                                      : session.encrypted_at_refresh;
  if (encryption_differs || category == kCategoryGeneral) return refresh_full(session, true);
  if (category == kCategoryLinks) return refresh_full(session, false);
  if (category == kCategoryPageContent) return refresh_page_content(session);
  if (category == kCategoryComments || category == kCategoryFormFilling) release_renderer(session);
  if (!session.document) return {};
  auto bytes = current_state_bytes(session);
  if (!bytes) return std::unexpected(bytes.error());
  relist_signatures(session, *bytes);
  session.byte_length = (*bytes)->size();
  session.rendered_bytes = std::move(*bytes);
  return {};
}

void rebuild_renderer(DocumentSession& session) {
  if (!session.document) return;
  auto bytes = current_state_bytes(session);
  session.rendered_bytes = bytes ? *bytes : session.document->source;
  session.byte_length = session.rendered_bytes ? session.rendered_bytes->size() : 0;
}

bool session_is_signed(const DocumentSession& session) {
  return session.signature_fields &&
         std::ranges::any_of(*session.signature_fields, [](const sign::SignatureListing& s) { return s.is_signed; });
}

void start_edit_state(DocumentSession& session, SharedBytes bytes) {
  session.opened_bytes = bytes;
  session.saved_bytes = bytes;
  std::optional<std::string> open;
  if (const auto password = session.password_view()) open.emplace(*password);
  session.current_security = SecurityPair{open, open};
  session.saved_security = session.current_security;
  session.rendered_bytes = bytes;
  session.byte_length = bytes ? bytes->size() : 0;
  if (session.document) session.encrypted_at_refresh = document_encrypted(*session.document);
}

std::expected<void, EngineError> prepare_edit_state(DocumentSession& session, SharedBytes bytes,
                                                    std::optional<std::string_view> password) {
  if (password) session.password.emplace(*password);
  else session.password.reset();
  start_edit_state(session, std::move(bytes));
  if (!session.document) return {};
  return refresh_full(session, true);
}

}  // namespace sarnitex::engine
