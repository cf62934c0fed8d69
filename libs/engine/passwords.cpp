#include "engine/passwords.hpp"

#include "forms/fields.hpp"
#include "xfa/passwords.hpp"

namespace sarnitex::engine {

std::expected<std::optional<cos::Document>, EngineError> clear_passwords_before_save(const cos::Document& document) {
  const bool has_fields = !forms::read_form_widgets(document).empty();
  const bool xfa_passwords = xfa::xfa_has_password_values(document);
  if (!has_fields && !xfa_passwords) return std::optional<cos::Document>();
  cos::Document copy = document;
  if (has_fields) {
    if (auto cleared = forms::clear_password_field_values(copy); !cleared)
      return std::unexpected(EngineError::write_failed(cleared.error().message()));
    if (!xfa_passwords) return std::optional<cos::Document>(std::move(copy));
  }
  if (auto cleared = xfa::clear_xfa_passwords(copy); !cleared)
    return std::unexpected(EngineError::write_failed(cleared.error().message()));
  return std::optional<cos::Document>(std::move(copy));
}

}  // namespace sarnitex::engine
