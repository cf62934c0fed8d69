#include "xfa/passwords.hpp"

#include <fmt/format.h>

#include <string_view>

namespace sarnitex::xfa {
namespace {

// The decoded text of a packet stream, or none when it cannot be read.
std::optional<std::string> packet_text(const cos::Document& document, const cos::Object& ref) {
  const cos::SharedObject object = document.resolve(ref);
  if (!object || !object->as_stream()) return std::nullopt;
  auto bytes = object->as_stream()->decoded(kXfaPacketLimit);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string XfaError::message() const {
  switch (kind_) {
    case Kind::NotXfa: return "the document is not an XFA form";
    case Kind::Template: return fmt::format("the XFA template could not be read: {}", text_);
    case Kind::Message: return text_;
  }
  return text_;
}

bool xfa_has_password_values(const cos::Document& document) {
  const cos::Object* root = document.trailer.get("Root");
  const cos::SharedObject catalog = root ? document.resolve(*root) : nullptr;
  const cos::Dictionary* c = catalog ? catalog->as_dictionary() : nullptr;
  const cos::Object* form_ref = c ? c->get("AcroForm") : nullptr;
  const cos::SharedObject form = form_ref ? document.resolve(*form_ref) : nullptr;
  const cos::Dictionary* f = form ? form->as_dictionary() : nullptr;
  const cos::Object* xfa_ref = f ? f->get("XFA") : nullptr;
  if (!xfa_ref) return false;
  const cos::SharedObject xfa = document.resolve(*xfa_ref);
  if (!xfa) return true;
  if (xfa->as_stream()) {
    const auto text = packet_text(document, *xfa_ref);
    return !text || text->find("passwordEdit") != std::string::npos;
  }
  const cos::Array* packets = xfa->as_array();
  if (!packets) return true;
  bool has_template = false;
  for (std::size_t i = 0; i + 1 < packets->size(); i += 2) {
    const cos::SharedObject name = document.resolve((*packets)[i]);
    if (!name || !name->as_string() || name->as_string()->bytes != "template") continue;
    has_template = true;
    const auto text = packet_text(document, (*packets)[i + 1]);
    if (!text || text->find("passwordEdit") != std::string::npos) return true;
  }
  return !has_template;
}

std::expected<void, XfaError> clear_xfa_passwords(cos::Document&) {
  return std::unexpected(XfaError::text("the XFA datasets password values could not be cleared"));
}

}  // namespace sarnitex::xfa
