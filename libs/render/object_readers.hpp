#pragma once
// Small readers that turn values of the secondary reader's object model
// into the plain values the document reports show: rectangles, texts,
// names and dates. A value of the wrong kind gives an empty or absent
// result (or, for names, the wrong-type error for the caller to drop).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/error.hpp"
#include "corvane/object.hpp"

namespace sarnitex::render {

struct ObjectRect {
  float left = 0;
  float bottom = 0;
  float right = 0;
  float top = 0;
  bool operator==(const ObjectRect&) const = default;
};

// An array of exactly four numbers, normalised so that left <= right and
// bottom <= top; anything else is four zeros, and an element that is not a
// number (a reference included) reads as 0.
ObjectRect object_rect(const corvane::CorvaneObject& value);

// A name (UTF-8, invalid sequences replaced) or a string (a PDF text
// string), trimmed of NUL characters and then of white space at both ends;
// absent for any other kind.
std::optional<std::string> object_text(const corvane::CorvaneObject& value);

// "D:YYYYMMDDHHmm..." as "YYYY-MM-DD HH:mm"; a text that does not start
// with twelve digits (after any "D:" prefixes) is returned unchanged.
std::string parse_pdf_date(std::string_view text);

// A name's bytes, or ObjectType (expected "Name").
std::expected<std::string, corvane::CorvaneError> object_name(const corvane::CorvaneObject& value);

}  // namespace sarnitex::render
