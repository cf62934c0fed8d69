#include "fonts/builtin_fonts.hpp"

namespace sarnitex::fonts {

std::span<const FontListEntry> builtin_font_list() { return {}; }

std::string normalize_font_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::vector<FontListEntry> find_fonts_by_name(std::string_view name, std::span<const FontListEntry> list) {
  std::vector<FontListEntry> out;
  const std::string wanted = normalize_font_name(name);
  if (wanted.empty()) return out;
  for (const FontListEntry& entry : list) {
    const std::string family = normalize_font_name(entry.family);
    if (family == wanted || family + normalize_font_name(entry.style) == wanted) out.push_back(entry);
  }
  return out;
}

std::vector<FontListEntry> find_fonts_by_name(std::string_view name) {
  return find_fonts_by_name(name, builtin_font_list());
}

}  // namespace sarnitex::fonts
