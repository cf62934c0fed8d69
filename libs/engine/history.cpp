#include "engine/history.hpp"

#include <fmt/format.h>

#include "engine/refresh.hpp"

namespace sarnitex::engine {
namespace {

std::expected<void, EngineError> guarded_refresh(DocumentSession& session, std::uint8_t category, bool full) {
  try {
    return full ? refresh_full(session, true) : refresh_by_category(session, category);
  } catch (const std::exception& e) {
    return std::unexpected(EngineError::reopen_failed(e.what()));
  } catch (...) {
    return std::unexpected(EngineError::reopen_failed("unknown error"));
  }
}

// One step from `from` to `to`; `empty` is the error of an empty `from`.
std::expected<HistoryLabel, EngineError> step(Engine& engine, DocId id, bool undoing) {
  auto found = engine.session(id);
  if (!found) return std::unexpected(found.error());
  DocumentSession& session = **found;
  std::vector<HistoryEntry>& from = undoing ? session.undo : session.redo;
  std::vector<HistoryEntry>& to = undoing ? session.redo : session.undo;
  const EngineError empty = undoing ? EngineError::nothing_to_undo() : EngineError::nothing_to_redo();
  if (!session.document || from.empty()) return std::unexpected(empty);

  HistoryEntry entry = std::move(from.back());
  from.pop_back();
  std::swap(*session.document, entry.document);
  std::swap(session.current_security, entry.security);
  // `entry` now holds the state just left.
  const std::uint8_t category = entry.category;
  HistoryLabel label = entry.label;
  to.push_back(std::move(entry));

  sync_open_password(session);
  auto refreshed = guarded_refresh(session, category, false);
  if (!refreshed) {
    HistoryEntry back = std::move(to.back());
    to.pop_back();
    std::swap(*session.document, back.document);
    std::swap(session.current_security, back.security);
    from.push_back(std::move(back));
    sync_open_password(session);
    if (!guarded_refresh(session, category, true)) rebuild_renderer(session);
    return std::unexpected(refreshed.error());
  }
  session.last_change.reset();
  const cos::Document& document = *session.document;
  session.unsaved = session.pending_save || !document.edited_numbers().empty() || document.security_changed ||
                    document.source != session.saved_bytes;
  session.changed_fields.clear();
  session.revision += 1;
  return label;
}

}  // namespace

HistoryEntry history_drop_oldest(std::vector<HistoryEntry>& undo) {
  HistoryEntry oldest = std::move(undo.front());
  undo.erase(undo.begin());
  return oldest;
}

std::expected<HistoryLabel, EngineError> undo(Engine& engine, DocId id) { return step(engine, id, true); }
std::expected<HistoryLabel, EngineError> redo(Engine& engine, DocId id) { return step(engine, id, false); }

std::optional<std::string> undo_redo_label(const Engine& engine, DocId id, HistoryDirection which) {
  const DocumentSession* session = engine.find_session(id);
  if (!session) return std::nullopt;
  const auto& stack = which == HistoryDirection::Undo ? session->undo : session->redo;
  if (stack.empty()) return std::nullopt;
  return fmt::format("{} {}", which == HistoryDirection::Undo ? "Undo" : "Redo", stack.back().label.text);
}

}  // namespace sarnitex::engine
