#include "maldrin_interpret/font/glyph_names.hpp"

#include <algorithm>

#include "maldrin_interpret/font/tables.hpp"

namespace sarnitex::maldrin_interpret {

namespace ft = font_tables;

namespace {

const unsigned char* ubytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Upper-case hexadecimal digits only, as one number.
std::optional<std::uint32_t> strict_hex(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) {
    if (!upper_hex(c)) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(hex_value(c));
  }
  return v;
}

const ft::GlyphListEntry* find_entry(std::string_view name) {
  std::uint32_t bucket = ft::table_hash(ubytes(name), name.size(), 0) % ft::kGlyphListSeedCount;
  std::uint32_t seed = ft::kGlyphListSeeds[bucket];
  if (seed == 0) return nullptr;
  std::uint16_t slot = ft::kGlyphListSlots[ft::table_hash(ubytes(name), name.size(), seed) % ft::kGlyphListSlotCount];
  if (slot == 0xFFFF) return nullptr;
  const ft::GlyphListEntry& e = ft::kGlyphList[slot];
  return name == e.name() ? &e : nullptr;
}

// A number of any length in hexadecimal digits (either case) that must be a
// scalar value; overflow beyond 32 bits fails.
std::optional<char32_t> lenient_hex(std::string_view rest) {
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : rest) {
    int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  if (!is_scalar(v)) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

std::optional<std::u32string_view> glyph_list_lookup(std::string_view name) {
  const auto* e = find_entry(name);
  if (!e) return std::nullopt;
  return std::u32string_view(e->text, e->count);
}

std::optional<std::string_view> glyph_name_for_code_point(char32_t cp) {
  unsigned char key[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                          static_cast<unsigned char>(cp >> 16), static_cast<unsigned char>(cp >> 24)};
  std::uint32_t seed = ft::kReverseSeeds[ft::table_hash(key, 4, 0) % ft::kReverseSeedCount];
  if (seed == 0) return std::nullopt;
  std::uint16_t slot = ft::kReverseSlots[ft::table_hash(key, 4, seed) % ft::kReverseSlotCount];
  if (slot == 0xFFFF || ft::kReverseList[slot].code_point != cp) return std::nullopt;
  return std::string_view(ft::kGlyphList[ft::kReverseList[slot].entry].name());
}

std::optional<char32_t> unicode_from_uni_name(std::string_view name) {
  if (name.starts_with("uni")) {
    std::string_view rest = name.substr(3);
    if (rest.empty() || rest == "+" || rest == "-" || static_cast<unsigned char>(rest[0]) >= 0x80) return std::nullopt;
    return lenient_hex(rest);
  }
  if (name.size() >= 2 && name[0] == 'u') return lenient_hex(name.substr(1));
  return std::nullopt;
}

GlyphNameText unicode_from_glyph_name(std::string_view name) {
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::u32string out;
  while (true) {
    auto underscore = name.find('_');
    std::string_view comp = name.substr(0, underscore);
    if (auto text = glyph_list_lookup(comp)) {
      out.append(*text);
    } else if (comp.size() > 3 && comp.starts_with("uni")) {
      std::string_view digits = comp.substr(3);
      if (digits.size() % 4 == 0) {
        std::u32string part;
        bool ok = true;
        for (std::size_t i = 0; i < digits.size() && ok; i += 4) {
          auto v = strict_hex(digits.substr(i, 4));
          ok = v && (*v <= 0xD7FF || *v >= 0xE000);
          if (ok) part.push_back(static_cast<char32_t>(*v));
        }
        if (ok) out += part;
      }
    } else if (comp.size() >= 5 && comp.size() <= 7 && comp[0] == 'u') {
      auto v = strict_hex(comp.substr(1));
      if (v && (*v <= 0xD7FF || (*v >= 0xE000 && *v <= 0x10FFFF))) out.push_back(static_cast<char32_t>(*v));
    }
    if (underscore == std::string_view::npos) break;
    name = name.substr(underscore + 1);
  }
  if (out.empty()) return std::monostate{};
  if (out.size() == 1) return out[0];
  return out;
}

std::optional<char32_t> code_point_from_glyph_name(std::string_view name) {
  if (auto text = glyph_list_lookup(name)) return (*text)[0];
  std::optional<std::uint32_t> v;
  if (name.size() == 7 && name.starts_with("uni")) v = strict_hex(name.substr(3));
  else if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') v = strict_hex(name.substr(1));
  if (!v || !is_scalar(*v)) return std::nullopt;
  return static_cast<char32_t>(*v);
}

NumberValues glyph_name_number_values(std::string_view digits) {
  NumberValues out;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return out;
  for (std::uint32_t radix : {10u, 16u}) {
    std::uint64_t v = 0;
    bool ok = true;
    for (char c : digits) {
      int d = hex_value(c);
      if (d < 0 || static_cast<std::uint32_t>(d) >= radix) {
        ok = false;
        break;
      }
      v = v * radix + static_cast<std::uint64_t>(d);
      if (v > 0xFFFFFFFFull) {
        ok = false;
        break;
      }
    }
    if (ok) out.values[out.count++] = static_cast<std::uint32_t>(v);
  }
  return out;
}

NumericCandidates numeric_glyph_name_values(std::string_view name) {
  NumericCandidates out;
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  for (std::size_t split = 1; split <= 3 && split <= name.size(); ++split) {
    std::string_view letters = name.substr(0, split), rest = name.substr(split);
    if (!std::all_of(letters.begin(), letters.end(), ascii_letter)) continue;
    if (rest.empty() || rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) { return hex_value(c) >= 0; }))
      continue;
    for (std::uint32_t v : glyph_name_number_values(rest)) out.values[out.count++] = v;
  }
  return out;
}

bool numeric_glyph_name_matches(std::uint32_t code, const std::uint32_t* first, const std::uint32_t* last) {
  return std::find(first, last, code) != last;
}

bool numeric_glyph_name_conflicts(std::optional<std::string_view> name, std::uint32_t code) {
  if (!name) return false;
  if (glyph_list_lookup(*name)) return false;
  if (unicode_from_uni_name(*name)) return false;
  if (!std::holds_alternative<std::monostate>(unicode_from_glyph_name(*name))) return false;
  auto candidates = numeric_glyph_name_values(*name);
  if (candidates.count == 0) return false;
  if (code < 32) return true;
  if (candidates.values[0] == code) return false;
  return !numeric_glyph_name_matches(code, candidates.begin() + 1, candidates.end());
}

bool glyph_names_carry_codes(const std::function<std::optional<std::string_view>(std::uint8_t)>& name_of) {
  for (unsigned code = 0; code < 256; ++code)
    if (numeric_glyph_name_conflicts(name_of(static_cast<std::uint8_t>(code)), code)) return false;
  return true;
}

std::optional<char32_t> numeric_glyph_name_unicode(std::string_view name, std::uint32_t code) {
  if (code > 255 || code < 32 || (code >= 127 && code <= 159)) return std::nullopt;
  auto candidates = numeric_glyph_name_values(name);
  if (!numeric_glyph_name_matches(code, candidates.begin(), candidates.end())) return std::nullopt;
  return static_cast<char32_t>(code);
}

std::optional<char32_t> code_from_numbered_glyph_name(std::string_view name, std::uint32_t code) {
  if (code <= 31 || (code >= 127 && code <= 159)) return std::nullopt;
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  for (std::size_t split = 1; split <= 3 && split < name.size(); ++split) {
    std::string_view letters = name.substr(0, split), rest = name.substr(split);
    if (!std::all_of(letters.begin(), letters.end(), ascii_letter)) continue;
    if (rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) { return hex_value(c) >= 0; })) continue;
    for (std::uint32_t v : glyph_name_number_values(rest))
      if (v == code) return static_cast<char32_t>(code);
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kCompositionNames[] = {
    "Amacron", "amacron", "Abreve", "abreve", "Aogonek", "aogonek", "Cacute", "cacute", "Ccircumflex",
    "ccircumflex", "Cdotaccent", "cdotaccent", "Ccaron", "ccaron", "Dcaron", "Emacron", "emacron", "Ebreve",
    "ebreve", "Edotaccent", "edotaccent", "Eogonek", "eogonek", "Ecaron", "ecaron", "Gcircumflex", "gcircumflex",
    "Gbreve", "gbreve", "Gdotaccent", "Gcommaaccent", "gdotaccent", "Hcircumflex", "hcircumflex", "Itilde",
    "itilde", "Imacron", "imacron", "Ibreve", "ibreve", "Iogonek", "iogonek", "Idotaccent", "Jcircumflex",
    "Kcommaaccent", "kcommaaccent", "Lacute", "lacute", "Lcommaaccent", "lcommaaccent", "Nacute", "nacute",
    "Ncommaaccent", "ncommaaccent", "Ncaron", "ncaron", "Omacron", "omacron", "Obreve", "obreve", "Ohungarumlaut",
    "ohungarumlaut", "Racute", "racute", "Rcommaaccent", "rcommaaccent", "Rcaron", "rcaron", "Sacute", "sacute",
    "Scircumflex", "scircumflex", "Scedilla", "scedilla", "Scommaaccent", "scommaaccent", "Tcedilla", "tcedilla",
    "Tcommaaccent", "tcommaaccent", "Tcaron", "Utilde", "utilde", "Umacron", "umacron", "Ubreve", "ubreve",
    "Uring", "uring", "Uhungarumlaut", "uhungarumlaut", "Uogonek", "uogonek", "Wcircumflex", "wcircumflex",
    "Ycircumflex", "ycircumflex", "Zacute", "zacute", "Zdotaccent", "zdotaccent",
};
static_assert(std::size(kCompositionNames) == 101);

constexpr std::pair<char32_t, std::string_view> kCommaAccents[] = {
    {0x0122, "Gcommaaccent"}, {0x0136, "Kcommaaccent"}, {0x0137, "kcommaaccent"}, {0x013B, "Lcommaaccent"},
    {0x013C, "lcommaaccent"}, {0x0145, "Ncommaaccent"}, {0x0146, "ncommaaccent"}, {0x0156, "Rcommaaccent"},
    {0x0157, "rcommaaccent"}, {0x0218, "Scommaaccent"}, {0x0219, "scommaaccent"}, {0x021A, "Tcommaaccent"},
    {0x021B, "tcommaaccent"},
};

std::optional<AccentComposition> composition_row(std::string_view name) {
  for (std::string_view row : kCompositionNames) {
    if (row != name) continue;
    std::string_view base = row.substr(0, 1), accent = row.substr(1);
    if (row == "itilde" || row == "imacron" || row == "ibreve") base = "dotlessi";
    AccentComposition c{row, base, accent, AccentPlacement::Above};
    if (accent == "ogonek") c.placement = AccentPlacement::Ogonek;
    else if (accent == "cedilla") c.placement = AccentPlacement::Cedilla;
    else if (accent == "commaaccent") {
      c.placement = AccentPlacement::CommaBelow;
      c.accent = "comma";
    }
    return c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AccentComposition> accent_composition_for(std::string_view name) {
  if (auto row = composition_row(name)) return row;
  std::optional<char32_t> cp;
  if (auto text = glyph_list_lookup(name)) cp = (*text)[0];
  else cp = unicode_from_uni_name(name);
  if (!cp) return std::nullopt;
  for (auto [comma_cp, comma_name] : kCommaAccents)
    if (comma_cp == *cp) return composition_row(comma_name);
  auto preferred = glyph_name_for_code_point(*cp);
  if (!preferred) return std::nullopt;
  return composition_row(*preferred);
}

}  // namespace sarnitex::maldrin_interpret
