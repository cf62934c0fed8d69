#include "maldrin_interpret/font/standard_font.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "maldrin_interpret/font/cff.hpp"
#include "maldrin_interpret/font/glyph_names.hpp"
#include "maldrin_interpret/font/standard_faces.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_interpret {

namespace ms = maldrin_syntax;

namespace {

constexpr std::array<std::string_view, 14> kStandardNames = {
    "Helvetica",    "Helvetica-Bold",   "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier",
    "Courier-Bold", "Courier-Oblique",  "Courier-BoldOblique", "Times-Roman",         "Times-Bold",
    "Times-Italic", "Times-BoldItalic", "ZapfDingbats",      "Symbol"};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

StandardFont latin_face(unsigned family_base, bool bold, bool italic) {
  return static_cast<StandardFont>(family_base + 2 * unsigned{italic} + unsigned{bold});
}

std::optional<std::string> name_entry(const ms::SyntaxDict& dict, std::string_view key) {
  auto name = dict.get<ms::SyntaxName>(key);
  if (!name) return std::nullopt;
  return name_text(name->str());
}

std::optional<std::uint64_t> unsigned_entry(const ms::SyntaxDict& dict, std::string_view key) {
  auto n = dict.get<ms::SyntaxNumber>(key);
  if (!n) return std::nullopt;
  const double v = n->is_integer() ? static_cast<double>(n->as_integer()) : std::trunc(n->as_real());
  if (!(v >= 0)) return std::nullopt;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint64_t>(v);
}

const maldrin_syntax::SyntaxDict* usable(const maldrin_syntax::SyntaxDict* d) {
  return d && !d->empty() ? d : nullptr;
}

}  // namespace

std::string_view standard_font_name(StandardFont font) {
  const auto i = static_cast<std::size_t>(font);
  return i < kStandardNames.size() ? kStandardNames[i] : std::string_view{};
}

std::string name_text(std::string_view bytes) {
  return support::is_valid_utf8(bytes) ? std::string(bytes) : std::string("{non-ascii key}");
}

std::string_view drop_subset_tag(std::string_view name) {
  const std::size_t plus = name.find('+');
  return plus == 6 ? name.substr(7) : name;
}

std::optional<StandardFontChoice> classify_standard_font(const ms::SyntaxDict& font, const ms::SyntaxDict* descriptor) {
  descriptor = usable(descriptor);
  const std::optional<std::string> base = name_entry(font, "BaseFont");
  if (!base) return std::nullopt;
  const std::string_view name = drop_subset_tag(*base);

  for (std::size_t i = 0; i < kStandardNames.size(); ++i)
    if (name == kStandardNames[i]) return StandardFontChoice{static_cast<StandardFont>(i), false};

  if (name == "SymbolMT") return StandardFontChoice{StandardFont::Symbol, false};
  if (const std::size_t cut = name.find_first_of(",-"); cut != std::string_view::npos) {
    const std::string_view prefix = name.substr(0, cut);
    const std::string_view suffix = name.substr(cut + 1);
    if (prefix == "Symbol" || prefix == "SymbolMT") {
      for (std::string_view style : {"bold", "plain", "roman", "normal", "italic", "regular", "oblique", "bolditalic",
                                     "boldoblique"})
        if (ascii_iequals(suffix, style)) return StandardFontChoice{StandardFont::Symbol, false};
    }
  }

  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool bold = contains(lower, "bold") || contains(lower, "demi");
  if (descriptor)
    if (auto weight = unsigned_entry(*descriptor, "FontWeight"); weight && *weight > 699) bold = true;
  bool italic = false;
  std::optional<float> angle;
  if (descriptor)
    if (auto a = descriptor->get<ms::SyntaxNumber>("ItalicAngle")) angle = static_cast<float>(a->as_f64());
  if (angle && *angle != 0)
    italic = true;
  else
    italic = contains(lower, "italic") || contains(lower, "oblique");

  if (contains(lower, "helvetica")) return StandardFontChoice{latin_face(0, bold, italic), false};
  if (contains(lower, "arial") || contains(lower, "sans")) return StandardFontChoice{latin_face(0, bold, italic), true};
  if (contains(lower, "courier")) return StandardFontChoice{latin_face(4, bold, italic), false};
  if (contains(lower, "mono")) return StandardFontChoice{latin_face(4, bold, italic), true};
  if (contains(lower, "times")) return StandardFontChoice{latin_face(8, bold, italic), false};
  if (contains(lower, "serif")) return StandardFontChoice{latin_face(8, bold, italic), true};
  if (contains(lower, "zapfdingbats") || contains(lower, "dingbats"))
    return StandardFontChoice{StandardFont::ZapfDingbats, true};
  return std::nullopt;
}

FallbackFontQuery FallbackFontQuery::from_dict(const ms::SyntaxDict& font, const ms::SyntaxDict* descriptor) {
  descriptor = usable(descriptor);
  FallbackFontQuery q;
  if (auto base = name_entry(font, "BaseFont")) q.base_font = std::string(drop_subset_tag(*base));
  std::uint64_t flags = 0;
  if (descriptor) {
    if (auto n = name_entry(*descriptor, "FontName")) q.font_name = std::string(drop_subset_tag(*n));
    q.font_family = name_entry(*descriptor, "FontFamily");
    if (auto stretch = descriptor->get<ms::SyntaxName>("FontStretch")) {
      static constexpr std::array<std::string_view, 9> kStretch = {
          "Normal",       "UltraCondensed", "ExtraCondensed", "Condensed",    "SemiCondensed",
          "SemiExpanded", "Expanded",       "ExtraExpanded",  "UltraExpanded"};
      for (std::size_t i = 1; i < kStretch.size(); ++i)
        if (stretch->str() == kStretch[i]) q.stretch = static_cast<std::uint8_t>(i);
    }
    if (auto w = unsigned_entry(*descriptor, "FontWeight")) q.weight = static_cast<std::uint32_t>(*w);
    flags = unsigned_entry(*descriptor, "Flags").value_or(0);
  }
  q.monospace = flags & 1;
  q.serif = flags & 2;
  q.small_cap = flags & 131072;
  q.italic = (flags & 64) || (q.base_font && contains(*q.base_font, "Italic"));
  q.bold = q.base_font && contains(*q.base_font, "Bold");
  return q;
}

StandardFont FallbackFontQuery::standard_face() const {
  return latin_face(monospace ? 4 : serif ? 8 : 0, bold, italic);
}

support::SharedBytes builtin_standard_face(StandardFont font) {
  // Each face is copied out of the program's data when first asked for.
  static std::array<support::SharedBytes, 14> faces;
  static std::array<std::once_flag, 14> once;
  const auto i = static_cast<std::size_t>(font);
  if (i >= faces.size()) return support::SharedBytes();
  std::call_once(once[i], [i] {
    const support::ByteView b = font_tables::standard_face_bytes(static_cast<unsigned>(i));
    faces[i] = support::SharedBytes(support::Bytes(b.begin(), b.end()));
  });
  return faces[i];
}

namespace {

// A built-in face's program, opened over the built-in bytes once per
// process and shared by every substitute drawn with it.
std::shared_ptr<const CffProgram> builtin_face_program(StandardFont font) {
  static std::array<std::shared_ptr<const CffProgram>, 14> programs;
  static std::array<std::once_flag, 14> once;
  const auto i = static_cast<std::size_t>(font);
  if (i >= programs.size()) return nullptr;
  std::call_once(once[i], [i] {
    programs[i] = CffProgram::open_unowned(font_tables::standard_face_bytes(static_cast<unsigned>(i)));
  });
  return programs[i];
}

}  // namespace

std::optional<ResolvedFont> default_font_resolve(const FontQuery& query) {
  const StandardFont face = std::holds_alternative<StandardFont>(query)
                                ? std::get<StandardFont>(query)
                                : std::get<FallbackFontQuery>(query).standard_face();
  return ResolvedFont{builtin_standard_face(face), 0};
}

FontResolver default_font_resolver() {
  static const FontResolver resolver = std::make_shared<const FontResolverFn>(default_font_resolve);
  return resolver;
}

std::optional<float> standard_glyph_width(std::uint8_t face, std::string_view name) {
  if (name == ".notdef") return 250.0f;
  if (name == "nbspace") name = "space";
  if (name == "sfthyphen") name = "hyphen";
  const font_tables::StandardWidthTable& table = font_tables::kStandardWidths[face < 14 ? face : 0];
  const font_tables::StandardWidth* end = table.entries + table.size;
  const font_tables::StandardWidth* it = std::lower_bound(
      table.entries, end, name, [](const font_tables::StandardWidth& e, std::string_view n) { return std::string_view(e.name()) < n; });
  if (it == end || std::string_view(it->name()) != name) return std::nullopt;
  return it->width;
}

std::optional<std::string_view> standard_builtin_glyph_name(StandardFont font, std::uint8_t code) {
  const char* name = nullptr;
  if (font == StandardFont::ZapfDingbats)
    name = font_tables::kZapfDingbatsEncoding[code];
  else if (font == StandardFont::Symbol)
    name = font_tables::kSymbolEncoding[code];
  else
    return standard_encoding_glyph_name(BaseEncoding::Standard, code);
  if (!name) return std::nullopt;
  return std::string_view(name);
}

// ---------------------------------------------------------------------------
// The substitute.

std::shared_ptr<const StandardFontSubstitute> StandardFontSubstitute::load(const ms::SyntaxDict* font,
                                                                          StandardFont standard,
                                                                          bool fit_to_document_widths,
                                                                          const FontResolver& resolver) {
  auto out = std::make_shared<StandardFontSubstitute>();
  font = usable(font);
  if (font) {
    const std::optional<ms::SyntaxDict> descriptor = font->get<ms::SyntaxDict>("FontDescriptor");
    out->widths_ = read_simple_widths(*font, descriptor ? &*descriptor : nullptr);
    out->encoding_ = read_simple_encoding(*font);
  }
  if (standard == StandardFont::ZapfDingbats || standard == StandardFont::Symbol)
    out->encoding_.base_encoding = BaseEncoding::BuiltIn;
  out->standard_ = standard;
  out->fit_ = fit_to_document_widths;
  if (!resolver || !*resolver) return nullptr;
  // The default resolver answers with the built-in face.
  if (resolver == default_font_resolver())
    if (std::shared_ptr<const CffProgram> cff = builtin_face_program(standard)) {
      out->face_.cff = std::move(cff);
      return out;
    }
  std::optional<ResolvedFont> answer = (*resolver)(FontQuery{standard});
  if (!answer) return nullptr;
  // A resolver that hands on the built-in face gets its parsed program too.
  if (const support::SharedBytes builtin = builtin_standard_face(standard);
      answer->face_index == 0 && answer->data.data() == builtin.data() && answer->data.size() == builtin.size())
    if (std::shared_ptr<const CffProgram> cff = builtin_face_program(standard)) {
      out->face_.cff = std::move(cff);
      return out;
    }
  if (auto cff = CffProgram::open(answer->data)) {
    out->face_.cff = std::move(cff);
  } else if (auto sfnt = OpenTypeProgram::open(answer->data, answer->face_index)) {
    out->face_.names = post_glyph_names(*sfnt);
    out->face_.opentype = std::move(sfnt);
  } else {
    return nullptr;
  }
  return out;
}

std::shared_ptr<const StandardFontSubstitute> StandardFontSubstitute::for_font_dict(const ms::SyntaxDict& font,
                                                                                   const FontResolver& resolver) {
  const std::optional<ms::SyntaxDict> descriptor = font.get<ms::SyntaxDict>("FontDescriptor");
  const std::optional<StandardFontChoice> choice = classify_standard_font(font, descriptor ? &*descriptor : nullptr);
  if (!choice) return nullptr;
  return load(&font, choice->font, choice->approximate, resolver);
}

std::optional<std::string_view> StandardFontSubstitute::glyph_name(std::uint8_t code) const {
  if (auto it = encoding_.differences.find(code); it != encoding_.differences.end()) return std::string_view(it->second);
  if (encoding_.base_encoding != BaseEncoding::BuiltIn) return standard_encoding_glyph_name(encoding_.base_encoding, code);
  return standard_builtin_glyph_name(standard_, code);
}

std::uint32_t StandardFontSubstitute::glyph_id(std::uint8_t code) const {
  std::uint32_t gid = 0;
  if (const CodeMemo::Entry kept = glyph_ids_.get(code); kept.known) {
    gid = kept.value;
  } else {
    gid = find_glyph_id(code);
    glyph_ids_.set(code, gid);
  }
  const std::uint64_t now = asked_.load(std::memory_order_relaxed) + 1;
  asked_.store(now, std::memory_order_relaxed);
  last_asked_[code].store(now, std::memory_order_relaxed);
  return gid;
}

std::optional<std::uint8_t> StandardFontSubstitute::last_code_of(std::uint32_t gid) const {
  std::uint64_t latest = 0;
  std::optional<std::uint8_t> code;
  for (unsigned c = 0; c < 256; ++c) {
    const std::uint64_t asked = last_asked_[c].load(std::memory_order_relaxed);
    if (asked <= latest) continue;
    const CodeMemo::Entry kept = glyph_ids_.get(static_cast<std::uint8_t>(c));
    if (!kept.known || kept.value != gid) continue;
    latest = asked;
    code = static_cast<std::uint8_t>(c);
  }
  return code;
}

std::uint32_t StandardFontSubstitute::find_glyph_id(std::uint8_t code) const {
  std::uint32_t gid = 0;
  if (const std::optional<std::string_view> name = glyph_name(code)) {
    if (auto found = substitute_glyph_id_by_name(face_, *name)) {
      gid = *found;
    } else {
      bool mapped = false;
      if (face_.opentype) {
        if (auto cp = glyph_list_lookup(*name); cp && !cp->empty()) {
          if (auto cmap = face_.opentype->table("cmap"); cmap && cmap->size() >= 4) {
            for (const CmapSubtable& sub : read_cmap_subtables(*cmap))
              if (auto g = cmap_lookup(sub, static_cast<std::uint32_t>((*cp)[0]))) {
                gid = *g;
                mapped = true;
                break;
              }
          }
        }
      }
      if (!mapped) {
        if (auto parts = accent_composition_for(*name)) {
          auto base = substitute_glyph_id_by_name(face_, parts->base);
          auto accent = substitute_glyph_id_by_name(face_, parts->accent);
          if (base && accent) gid = kComposedGlyphBase + code;
        }
      }
    }
  }
  return gid;
}

std::optional<char32_t> StandardFontSubstitute::char_for_code(std::uint8_t code) const {
  std::optional<std::string_view> name;
  if (auto it = encoding_.differences.find(code); it != encoding_.differences.end()) {
    name = it->second;
  } else if (encoding_.base_encoding == BaseEncoding::WinAnsi && code == 173) {
    name = "hyphen";
  } else if (encoding_.base_encoding == BaseEncoding::WinAnsi && code == 160) {
    name = "space";
  } else if (encoding_.base_encoding == BaseEncoding::MacRoman && code == 202) {
    name = "space";
  } else {
    name = glyph_name(code);
  }
  if (!name) return std::nullopt;
  return code_point_from_glyph_name(*name);
}

OutlinePath StandardFontSubstitute::face_outline(std::uint32_t gid) const {
  if (gid == 0) return {};
  if (face_.cff) return face_.cff->glyph(gid).path;
  if (face_.opentype) return face_.opentype->glyph_outline(gid);
  return {};
}

std::optional<double> StandardFontSubstitute::face_advance(std::uint32_t gid) const {
  double advance = 0;
  if (face_.cff) {
    if (gid >= face_.cff->glyph_count()) return std::nullopt;
    advance = face_.cff->glyph(gid).advance;
  } else if (face_.opentype) {
    auto a = face_.opentype->advance_width(gid);
    if (!a) return std::nullopt;
    advance = *a;
  }
  if (!(advance > 0) || !std::isfinite(advance)) return std::nullopt;
  return advance;
}

namespace {

void transform_path(OutlinePath& path, double a, double b, double c, double d, double e, double f) {
  for (OutlineElement& el : path)
    for (OutlinePoint& p : el.points) {
      const double x = p.x, y = p.y;
      p.x = a * x + c * y + e;
      p.y = b * x + d * y + f;
    }
}

}  // namespace

OutlinePath StandardFontSubstitute::outline(std::uint32_t gid) const {
  OutlinePath path;
  bool synthesized = false;
  if ((gid & ~0xFFu) == kComposedGlyphBase) {
    const auto code = static_cast<std::uint8_t>(gid & 0xFF);
    std::optional<AccentComposition> parts;
    if (auto name = glyph_name(code)) parts = accent_composition_for(*name);
    std::optional<std::uint32_t> base_gid, accent_gid;
    if (parts) {
      base_gid = substitute_glyph_id_by_name(face_, parts->base);
      accent_gid = substitute_glyph_id_by_name(face_, parts->accent);
    }
    if (parts && base_gid && accent_gid) {
      synthesized = true;
      path = face_outline(*base_gid);
      OutlinePath accent = face_outline(*accent_gid);
      if (*accent_gid != 0 && !path.empty() && !accent.empty()) {
        if (parts->placement == AccentPlacement::CommaBelow) transform_path(accent, 0.75, 0, 0, 0.75, 0, 0);
        std::array<double, 4> b{}, a{};
        control_box(path, b);
        control_box(accent, a);
        double x_top = b[3];
        if (auto x = substitute_x_outline(face_); x && !x->empty()) {
          std::array<double, 4> xb{};
          control_box(*x, xb);
          x_top = xb[3];
        }
        const double centre = (b[0] + b[2]) / 2 - (a[0] + a[2]) / 2;
        const double slant_factor = standard_font_slanted(standard_) ? 0.27 : 0.0;
        double dx = 0, dy = 0;
        switch (parts->placement) {
          case AccentPlacement::Above:
            dy = x_top * 1.1 < b[3] ? b[3] - x_top : 0;
            dx = centre + slant_factor * dy;
            break;
          case AccentPlacement::Cedilla: dx = centre; break;
          case AccentPlacement::Ogonek: dx = b[2] - a[2]; break;
          case AccentPlacement::CommaBelow:
            dy = -0.15 * (a[3] - a[1]) + std::min(b[1], 0.0) - a[3];
            dx = centre + slant_factor * dy;
            break;
        }
        if (std::isfinite(dx) && std::isfinite(dy)) {
          transform_path(accent, 1, 0, 0, 1, dx, dy);
          path.insert(path.end(), accent.begin(), accent.end());
        }
      }
    }
  }
  if (!synthesized) path = face_outline(gid);

  // Fit the outline horizontally to the width the document or the standard
  // metrics give the code that produced the glyph.
  const std::optional<std::uint8_t> found = last_code_of(gid);
  if (!found) return path;
  const std::uint8_t code = *found;
  const std::optional<std::string_view> name = glyph_name(code);
  std::optional<double> advance = synthesized ? std::nullopt : face_advance(gid);
  const auto face_number = static_cast<std::uint8_t>(standard_);
  if (!advance) {
    if (!name) return path;
    auto w = standard_glyph_width(face_number, *name);
    if (!w) return path;
    advance = *w;
  }
  double target = 0;
  if (!fit_) {
    if (!name) return path;
    auto w = standard_glyph_width(face_number, *name);
    if (!w) return path;
    target = *w;
  } else {
    if (code >= widths_.widths.size() || !widths_.widths[code]) return path;
    const double document = *widths_.widths[code];
    target = std::isnan(*advance) ? document : std::min(document, *advance);
  }
  const double p = *advance;
  if (p != 0 && target != p) transform_path(path, target / p, 0, 0, 1, 0, 0);
  return path;
}

}  // namespace sarnitex::maldrin_interpret
