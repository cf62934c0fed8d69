#pragma once
// Bringing a session's derived state in line with its document after a
// committed batch, an undo or redo, or an adoption of saved bytes. The
// change category decides how much is rebuilt: a full refresh writes the
// current state and opens it again through the reading side; the lighter
// ones only take the bytes of the current state.
#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "engine/error.hpp"
#include "engine/history_entry.hpp"
#include "engine/session.hpp"

namespace sarnitex::engine {

// The fixed seed of the file identifier of every document the engine writes.
inline constexpr std::uint64_t kEngineIdSeed = 0x5a71'7e0c'b0d1'e5edULL;

// The session's password becomes the first password of its current pair.
void sync_open_password(DocumentSession& session);

// The bytes of the document's current state: the bytes it was read from
// when nothing is pending, else those bytes with the edits written after them.
std::expected<SharedBytes, EngineError> current_state_bytes(const DocumentSession& session);

// Whether the document is, or after its pending security change will be, encrypted.
bool document_encrypted(const cos::Document& document);

std::expected<void, EngineError> refresh_full(DocumentSession& session, bool empty_page_objects);
std::expected<void, EngineError> refresh_page_content(DocumentSession& session);
std::expected<void, EngineError> refresh_by_category(DocumentSession& session, std::uint8_t category);
// Drops what was built from the last state; the session shows the
// document's source bytes until the next refresh.
void release_renderer(DocumentSession& session);
// The last resort after a failed refresh: the reading side's state is
// built again from the current bytes (or the source bytes when those
// cannot be written).
void rebuild_renderer(DocumentSession& session);

// Whether a field of the session's signature listing is signed.
bool session_is_signed(const DocumentSession& session);

// Starts the edit history and saving of a session whose document was just
// opened from `bytes` with the session's password: the bytes as opened,
// saved and rendered, and both password pairs. Loading calls it; the page
// count and the signature listing come from the loader's own reading.
void start_edit_state(DocumentSession& session, SharedBytes bytes);

// The same for a session put together by hand (a document opened from
// `bytes` with `password`, or none), followed by a full refresh that reads
// the page count and lists the signatures.
std::expected<void, EngineError> prepare_edit_state(DocumentSession& session, SharedBytes bytes,
                                                    std::optional<std::string_view> password);

// A refresh that runs instead of the real one when set (tests make
// refreshes fail with it).
using RefreshOverride = std::function<std::expected<void, EngineError>(DocumentSession&, std::uint8_t)>;
void set_refresh_override_for_testing(RefreshOverride hook);
const RefreshOverride& refresh_override();

}  // namespace sarnitex::engine
