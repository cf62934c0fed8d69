#include "engine/batch.hpp"

#include <fmt/format.h>

#include <bit>
#include <chrono>

#include "annot/marks.hpp"
#include "cos/writer.hpp"
#include "crypt/security.hpp"
#include "engine/apply_edit.hpp"
#include "engine/edit_context.hpp"
#include "engine/edit_rules.hpp"
#include "engine/history.hpp"
#include "engine/load.hpp"
#include "engine/refresh.hpp"

namespace sarnitex::engine {
namespace {

ApplyOverride& apply_override() {
  static ApplyOverride hook;
  return hook;
}

// A refresh under a guard: an escaping failure is a reopen failure.
std::expected<void, EngineError> guarded(const std::function<std::expected<void, EngineError>()>& refresh) {
  try {
    return refresh();
  } catch (const std::exception& e) {
    return std::unexpected(EngineError::reopen_failed(e.what()));
  } catch (...) {
    return std::unexpected(EngineError::reopen_failed("unknown error"));
  }
}

std::uint64_t identity_seed(DocId id, std::uint64_t revision, std::optional<std::int64_t> now) {
  std::uint64_t seed = (id << 48) ^ revision ^ 0x9E3779B97F4A7C15ULL;
  if (now) {
    seed ^= std::rotl(static_cast<std::uint64_t>(*now), 17);
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    if (since.count() >= 0) {
      const auto nanos = duration_cast<nanoseconds>(since).count() % 1'000'000'000;
      seed ^= static_cast<std::uint64_t>(nanos) << 32;
    }
  }
  return seed;
}

}  // namespace

void set_apply_override_for_testing(ApplyOverride hook) { apply_override() = std::move(hook); }

std::expected<BatchResult, EngineError> apply_edit_batch(Engine& engine, DocId id, Edit edit) {
  // 1. Clock.
  std::optional<std::int64_t> now;
  if (engine.now_hook) now = engine.now_hook();
  else now = engine.system_clock.unix_seconds();
  const CalendarDate today = engine.today();
  // 2. Session.
  auto found = engine.session(id);
  if (!found) return std::unexpected(found.error());
  DocumentSession& session = **found;
  // Document scripts are off in this build: there is no worker to check.
  session.last_change.reset();
  const std::uint8_t category = edit.change_category();
  HistoryLabel label = edit.history_label();

  EditContext context;
  if (now) context.now_text = cos::format_pdf_date(*now);
  context.today = today;
  context.identity_seed = identity_seed(id, session.revision, now);
  context.page_count = session.page_count;
  context.document_path = session.path.value_or("");

  const bool is_signed = session_is_signed(session);
  if (!session.document) return std::unexpected(EngineError::not_editable(session.cannot_edit_reason.value_or("")));
  // Permissions.
  if (session.document->security) {
    const crypt::Permissions permissions = crypt::effective_permissions(*session.document->security);
    if (auto allowed = check_edit_permission(edit, permissions); !allowed) return std::unexpected(allowed.error());
  }
  // Flattening Fill & Sign marks where there are none changes nothing.
  if (edit.kind() == EditKind::FlattenFillAndSign && !annot::has_visible_fill_sign_marks(*session.document))
    return BatchResult{};

  // Working copy: its own edits map over the shared bytes and objects.
  cos::Document working = *session.document;
  try {
    if (const ApplyOverride& hook = apply_override()) hook(edit);
    if (auto applied = apply_edit(working, edit, context); !applied) return std::unexpected(applied.error());
  } catch (const std::exception& e) {
    return std::unexpected(
        EngineError::failed(fmt::format("{} failed unexpectedly ({}); the document was not changed", label.text, e.what())));
  } catch (...) {
    return std::unexpected(EngineError::failed(
        fmt::format("{} failed unexpectedly (unknown error); the document was not changed", label.text)));
  }

  // Signed documents: an update may be appended, nothing may be rewritten.
  if (!is_signed && edit_deletes_pages(edit)) working.full_rewrite = true;
  if (is_signed) {
    const cos::Document& before = *session.document;
    const bool rewrites = (working.needs_full_rewrite() || working.security_changed) &&
                          !(before.needs_full_rewrite() || before.security_changed);
    const bool changed = !working.edited_numbers().empty() || working.security_changed;
    const bool no_update = changed && (!working.xref_sections || working.xref_sections->empty());
    if (rewrites || no_update) return std::unexpected(EngineError::signed_rewrite(label.text));
  }

  const ChangeRecord change = record_change(edit, working);

  // Commit.
  std::swap(*session.document, working);
  SecurityPair old_security = session.current_security;
  if (auto security = edit_security_change(edit)) session.current_security = std::move(*security);

  // History. The entry dropped at 101 and the redo stack stay aside until
  // the refresh has succeeded, so a rollback puts them back.
  session.undo.push_back(HistoryEntry{label, std::move(working), old_security, category});
  std::optional<HistoryEntry> dropped;
  if (session.undo.size() > kUndoLimit) dropped = history_drop_oldest(session.undo);
  std::vector<HistoryEntry> old_redo = std::move(session.redo);
  session.redo.clear();

  // Refresh.
  sync_open_password(session);
  auto refreshed = guarded([&] { return refresh_by_category(session, category); });
  if (!refreshed) {
    HistoryEntry entry = std::move(session.undo.back());
    session.undo.pop_back();
    *session.document = std::move(entry.document);
    session.current_security = std::move(entry.security);
    if (dropped) session.undo.insert(session.undo.begin(), std::move(*dropped));
    session.redo = std::move(old_redo);
    sync_open_password(session);
    if (!guarded([&] { return refresh_full(session, true); })) rebuild_renderer(session);
    return std::unexpected(refreshed.error());
  }

  session.unsaved = true;
  session.revision += 1;
  session.last_change = change;
  session.changed_fields.clear();
  if (!context.warnings.empty()) {
    std::erase_if(session.batch_warnings, [](const std::string& w) { return !w.starts_with("XFA removed: "); });
    push_unique_strings(session.batch_warnings, context.warnings);
    push_unique_strings(session.warnings, context.warnings);
  }
  push_unique_strings(session.batch_warnings, context.notes);
  push_unique_strings(session.warnings, session.batch_warnings);

  BatchResult result{std::move(context.output), {}};
  push_unique_strings(result.texts, context.notes);
  push_unique_strings(result.texts, context.warnings);
  return result;
}

std::expected<void, EngineError> apply_edits(Engine& engine, DocId id, Edit edit) {
  auto r = apply_edit_batch(engine, id, std::move(edit));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace sarnitex::engine
