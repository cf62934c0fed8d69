#pragma once
// The program's built-in font list and the lookup of its faces by name.
// No faces are built in yet, so every lookup finds nothing.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::fonts {

struct FontListEntry {
  std::string family;
  std::string style;
  std::span<const unsigned char> program;
};

// Every built-in face, in list order.
std::span<const FontListEntry> builtin_font_list();

// A name's ASCII letters and digits, lower-cased ("Arial-Bold" -> "arialbold").
std::string normalize_font_name(std::string_view name);

// The faces of `list` whose family, or family and style together, equal
// the name once both are normalised; in list order.
std::vector<FontListEntry> find_fonts_by_name(std::string_view name, std::span<const FontListEntry> list);
// The same over the built-in list.
std::vector<FontListEntry> find_fonts_by_name(std::string_view name);

}  // namespace sarnitex::fonts
