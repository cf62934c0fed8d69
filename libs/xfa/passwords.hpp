#pragma once
// Password values in a document's XFA form. Until the XFA template and
// data are read, any form whose template asks for a password entry (or
// cannot be read) counts as holding one, and clearing refuses: a password
// that cannot be removed is never written.
#include <cstdint>
#include <expected>
#include <string>

#include "cos/document.hpp"

namespace sarnitex::xfa {

class XfaError {
 public:
  enum class Kind : std::uint8_t { NotXfa, Template, Message };
  static XfaError not_xfa() { return XfaError(Kind::NotXfa, {}); }
  static XfaError template_unreadable(std::string text) { return XfaError(Kind::Template, std::move(text)); }
  static XfaError text(std::string message) { return XfaError(Kind::Message, std::move(message)); }
  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  XfaError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The XFA packets are read with at most this many bytes decoded.
inline constexpr std::uint64_t kXfaPacketLimit = 64'000'000;

// Yes when the XFA template holds a password entry or the packets cannot
// be read; no for a document without XFA.
bool xfa_has_password_values(const cos::Document& document);

// Removes typed password values from the XFA datasets.
std::expected<void, XfaError> clear_xfa_passwords(cos::Document& document);

}  // namespace sarnitex::xfa
