#include "render/report_values.hpp"

#include <cmath>

#include "cos/object.hpp"
#include "maldrin_syntax/object.hpp"
#include "render/text_trim.hpp"

namespace sarnitex::render {

using corvane::CorvaneDictionary;
using corvane::CorvaneObject;

namespace {

// The value after following references; the value itself when that fails.
const CorvaneObject& resolved(const DocSource& source, const CorvaneObject& value) {
  auto target = source.dereference(value);
  return target && target->object ? *target->object : value;
}

const CorvaneObject* resolved_entry(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  const CorvaneObject* value = dict.find(key);
  return value ? &resolved(source, *value) : nullptr;
}

}  // namespace

bool is_merged_field_widget(const DocSource& source, const CorvaneObject& object) {
  const CorvaneObject& value = resolved(source, object);
  const CorvaneDictionary* dict = value.as_dict();
  if (!dict) {
    const corvane::CorvaneStream* stream = value.as_stream();
    if (!stream) return false;
    dict = &stream->dict;
  }
  if (!dict->contains("T")) return false;
  const CorvaneObject* subtype = resolved_entry(source, *dict, "Subtype");
  const corvane::CorvaneName* name = subtype ? subtype->as_name() : nullptr;
  return name && name->bytes == "Widget";
}

bool annotation_picture_flag(const CorvaneDictionary& annotation, const DocSource& source) {
  const CorvaneObject* value = resolved_entry(source, annotation, "SXPictureImage");
  const bool* flag = value ? value->as_bool() : nullptr;
  return flag && *flag;
}

std::optional<std::vector<float>> read_number_array(const DocSource& source, const CorvaneDictionary& dict,
                                                    std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  const corvane::CorvaneArray* array = value ? value->as_array() : nullptr;
  if (!array) return std::nullopt;
  auto numbers = array_numbers(*array, source);
  if (!numbers) return std::nullopt;
  return std::move(*numbers);
}

std::optional<std::vector<float>> read_syntax_number_array(const maldrin_syntax::SyntaxDict& dict,
                                                           std::string_view key) {
  auto array = dict.get<maldrin_syntax::SyntaxArray>(key);
  if (!array) return std::nullopt;
  std::vector<float> out;
  auto it = array->iter();
  while (auto element = it.next<maldrin_syntax::SyntaxObject>()) {
    const auto* number = element->get_if<maldrin_syntax::SyntaxNumber>();
    if (!number) return std::nullopt;
    out.push_back(number->is_integer() ? static_cast<float>(number->as_integer())
                                       : static_cast<float>(number->as_real()));
  }
  return out;
}

std::optional<float> read_finite_number(const CorvaneDictionary& dict, const DocSource& source,
                                        std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  if (!value) return std::nullopt;
  float number;
  if (const std::int64_t* integer = value->as_integer()) {
    number = static_cast<float>(*integer);
  } else if (const float* real = value->as_real()) {
    number = *real;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::string read_text_prefix(std::string_view bytes) {
  std::string text = cos::decode_text_string(bytes);
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < kTextPrefixCharacters; ++count)
    pos += utf8_char_at(text, pos).length;
  text.resize(pos);
  return text;
}

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The content of the first element named `name` opened at the top level of
// `text` (its local name compared), up to its matching end tag.
std::optional<std::string_view> find_element(std::string_view text, std::string_view name) {
  std::vector<std::string_view> open;
  std::optional<std::size_t> content_start;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(lt);
    std::size_t skip_end = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      skip_end = text.find("-->", lt + 4);
      if (skip_end == std::string_view::npos) return std::nullopt;
      pos = skip_end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      skip_end = text.find("]]>", lt + 9);
      if (skip_end == std::string_view::npos) return std::nullopt;
      pos = skip_end + 3;
      continue;
    }
    if (rest.starts_with("<?") || rest.starts_with("<!")) {
      skip_end = text.find('>', lt + 2);
      if (skip_end == std::string_view::npos) return std::nullopt;
      pos = skip_end + 1;
      continue;
    }
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) return std::nullopt;
    std::string_view tag = text.substr(lt + 1, gt - lt - 1);
    const bool end_tag = tag.starts_with('/');
    const bool self_closing = !tag.empty() && tag.back() == '/';
    if (end_tag) tag.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_xml_space(tag[name_end]) && tag[name_end] != '/') ++name_end;
    std::string_view local = tag.substr(0, name_end);
    if (const std::size_t colon = local.rfind(':'); colon != std::string_view::npos) local.remove_prefix(colon + 1);
    if (end_tag) {
      if (!open.empty() && open.back() == local) {
        open.pop_back();
        if (open.empty() && content_start) return text.substr(*content_start, lt - *content_start);
      }
    } else if (self_closing) {
      if (open.empty() && local == name) return std::nullopt;
    } else {
      if (open.empty() && local == name) content_start = gt + 1;
      open.push_back(local);
    }
    pos = gt + 1;
  }
}

}  // namespace

std::optional<std::string> xml_text_at_path(std::string_view xml, std::span<const std::string_view> path) {
  std::string_view current = xml;
  for (std::string_view name : path) {
    auto content = find_element(current, name);
    if (!content) return std::nullopt;
    current = *content;
  }
  const std::string_view trimmed = trim_white_space(current);
  if (trimmed.empty() || trimmed.find('<') != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace sarnitex::render
