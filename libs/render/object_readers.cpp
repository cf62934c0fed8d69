#include "render/object_readers.hpp"

#include <cmath>

#include "cos/object.hpp"
#include "render/text_trim.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

using corvane::CorvaneObject;

ObjectRect object_rect(const CorvaneObject& value) {
  const corvane::CorvaneArray* array = value.as_array();
  if (!array || array->size() != 4) return {};
  float n[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const CorvaneObject& element = (*array)[i];
    if (const std::int64_t* integer = element.as_integer()) {
      n[i] = static_cast<float>(*integer);
    } else if (const float* real = element.as_real()) {
      n[i] = *real;
    } else {
      n[i] = 0;  // not a number: the wrong-type error is dropped
    }
  }
  // fmin and fmax ignore a NaN operand when the other is a number.
  return {std::fmin(n[0], n[2]), std::fmin(n[1], n[3]), std::fmax(n[0], n[2]), std::fmax(n[1], n[3])};
}

std::optional<std::string> object_text(const CorvaneObject& value) {
  std::string text;
  if (const corvane::CorvaneName* name = value.as_name()) {
    text = support::utf8_lossy(name->bytes);
  } else if (const corvane::CorvaneString* string = value.as_string()) {
    text = cos::decode_text_string(std::string_view(string->bytes));
  } else {
    return std::nullopt;
  }
  return std::string(trim_white_space(trim_nul(text)));
}

std::string parse_pdf_date(std::string_view text) {
  std::string_view t = text;
  while (t.starts_with("D:")) t.remove_prefix(2);
  if (t.size() < 12) return std::string(text);
  if (t.size() > 12 && (static_cast<unsigned char>(t[12]) & 0xC0) == 0x80) return std::string(text);
  for (std::size_t i = 0; i < 12; ++i)
    if (t[i] < '0' || t[i] > '9') return std::string(text);
  std::string out;
  out.reserve(16);
  out.append(t.substr(0, 4)).append("-").append(t.substr(4, 2)).append("-").append(t.substr(6, 2));
  out.append(" ").append(t.substr(8, 2)).append(":").append(t.substr(10, 2));
  return out;
}

std::expected<std::string, corvane::CorvaneError> object_name(const CorvaneObject& value) {
  if (const corvane::CorvaneName* name = value.as_name()) return name->bytes;
  return std::unexpected(corvane::CorvaneError::object_type("Name", value.type_name()));
}

}  // namespace sarnitex::render
