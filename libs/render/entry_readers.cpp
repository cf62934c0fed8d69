#include "render/entry_readers.hpp"

#include "cos/object.hpp"
#include "render/text_trim.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

// A name's or string's text, untrimmed; none for other kinds.
std::optional<std::string> raw_object_text(const CorvaneObject& value) {
  if (const corvane::CorvaneName* name = value.as_name()) return support::utf8_lossy(name->bytes);
  if (const corvane::CorvaneString* string = value.as_string())
    return cos::decode_text_string(std::string_view(string->bytes));
  return std::nullopt;
}

bool is_typewriter_contents(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  if (key != "Contents") return false;
  return read_name_entry(source, dict, "Subtype") == "FreeText" &&
         read_name_entry(source, dict, "IT") == "FreeTextTypeWriter";
}

}  // namespace

const CorvaneObject& resolve_or_keep(const DocSource& source, const CorvaneObject& value) {
  if (!value.as_reference()) return value;
  auto target = source.dereference(value);
  return target && target->object ? *target->object : value;
}

const CorvaneDictionary* dictionary_of(const CorvaneObject& value) {
  if (const CorvaneDictionary* dict = value.as_dict()) return dict;
  if (const corvane::CorvaneStream* stream = value.as_stream()) return &stream->dict;
  return nullptr;
}

const CorvaneObject* resolved_entry(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  const CorvaneObject* value = dict.find(key);
  return value ? &resolve_or_keep(source, *value) : nullptr;
}

std::optional<std::string> read_name_entry(const DocSource& source, const CorvaneDictionary& dict,
                                           std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  const corvane::CorvaneName* name = value ? value->as_name() : nullptr;
  if (!name) return std::nullopt;
  return support::utf8_lossy(name->bytes);
}

std::optional<std::string> read_text_entry(const DocSource& source, const CorvaneDictionary& dict,
                                           std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  if (!value) return std::nullopt;
  std::optional<std::string> text = raw_object_text(*value);
  if (!text) return std::nullopt;
  if (is_typewriter_contents(source, dict, key)) {
    const std::string_view kept = trim_nul(*text);
    if (trim_white_space(kept).empty()) return std::nullopt;
    return std::string(kept);
  }
  const std::string_view trimmed = trim_white_space(trim_nul(*text));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<const CorvaneArray*, CorvaneError> expect_array(const CorvaneObject& value) {
  if (const CorvaneArray* array = value.as_array()) return array;
  return std::unexpected(CorvaneError::object_type("Array", value.type_name()));
}

void append_ellipsis(std::string& text) { text.append("\xE2\x80\xA6"); }

}  // namespace sarnitex::render
