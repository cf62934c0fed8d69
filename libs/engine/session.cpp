#include "engine/session.hpp"

#include "crypt/security.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::int32_t kPrintBit = 4;
constexpr std::int32_t kCopyBit = 16;

bool permission_allowed(const DocumentSession& session, std::int32_t bit) {
  if (!session.document) return !session.encrypted;
  if (!session.document->security) return true;
  const crypt::Permissions p = crypt::effective_permissions(*session.document->security);
  return p.owner || (p.flags & bit) != 0;
}

}  // namespace

bool session_copy_allowed(const DocumentSession& session) { return permission_allowed(session, kCopyBit); }

bool session_print_allowed(const DocumentSession& session) { return permission_allowed(session, kPrintBit); }

std::expected<void, EngineError> DocumentSession::check_copy_permission() const {
  if (session_copy_allowed(*this)) return {};
  return std::unexpected(EngineError::not_permitted(EngineError::kCopyingPhrase));
}

}  // namespace sarnitex::engine
