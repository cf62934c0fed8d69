#pragma once
// The font listing of the document report: every distinct font the pages
// use, with its kind, encoding, embedding and subset state, and for a font
// that is not embedded the face drawn instead and why.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/inspection_context.hpp"

namespace sarnitex::render {

struct FontEntry {
  std::string name;  // BaseFont without a subset prefix, or "(unnamed)"
  std::string kind;  // the Subtype, or empty
  std::optional<std::string> encoding;
  std::optional<std::string> substitute;
  std::optional<std::string> substitution;
  bool embedded = false;
  bool subset = false;
  bool operator==(const FontEntry&) const = default;
};

// The explanation of a substitution reason (codes 1 to 6); none for 0 and
// unknown codes.
std::optional<std::string_view> font_substitution_text(std::uint8_t reason);

// One font dictionary as the listing shows it.
FontEntry describe_font(const DocSource& source, const CorvaneDictionary& font);

// Appends the fonts of every page, once per (name, kind, embedded), and
// sorts the list by name bytes (stable).
void list_fonts(const InspectionContext& context, std::vector<FontEntry>& fonts);

}  // namespace sarnitex::render
