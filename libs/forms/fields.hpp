#pragma once
// The document's interactive form as far as the engine needs it before
// the full form model lands: the fields with their widgets, their values
// by qualified name, and emptying typed password values before writing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document.hpp"
#include "cos/error.hpp"

namespace sarnitex::forms {

class FormError {
 public:
  enum class Kind : std::uint8_t { NoFields, NoSuchField, ReadOnly, Message, Cos };

  static FormError no_fields() { return FormError(Kind::NoFields, {}); }
  static FormError no_such_field(std::string name) { return FormError(Kind::NoSuchField, std::move(name)); }
  static FormError read_only(std::string name) { return FormError(Kind::ReadOnly, std::move(name)); }
  static FormError text(std::string message) { return FormError(Kind::Message, std::move(message)); }
  static FormError cos(const cos::Error& error) { return FormError(Kind::Cos, error.message()); }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  FormError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Bit 14 of /Ff: a text field whose value is a password.
inline constexpr std::int64_t kPasswordFlag = 1 << 13;

struct FormField {
  std::string name;                  // qualified name, parts joined by "."
  std::optional<cos::ObjectId> id;   // none for a field written directly in its parent
  std::string field_type;            // /FT, inherited ("Tx", "Btn", "Ch", "Sig"; empty when none)
  std::int64_t flags = 0;            // /Ff, inherited
  std::vector<cos::ObjectId> widgets;
};

// The terminal fields of /AcroForm /Fields in form order. A damaged form
// lists what can be read; loops and depth beyond 32 are cut.
std::vector<FormField> read_form_widgets(const cos::Document& document);

// Empties the value of every password text field (/V becomes an empty
// string) and gives its widgets an empty normal appearance, so the typed
// value is drawn nowhere. A password field that cannot be changed on its
// own (written directly inside its parent) fails: its value is never left
// behind.
std::expected<void, FormError> clear_password_field_values(cos::Document& document);

// The /V of every field that has one, by qualified name.
using FieldValues = std::vector<std::pair<std::string, cos::Object>>;
FieldValues read_field_values(const cos::Document& document);
// Puts each value back on the field of that name where it differs; names
// that are gone are skipped.
std::expected<void, FormError> restore_field_values(cos::Document& document, const FieldValues& values);

}  // namespace sarnitex::forms
