#include "maldrin_interpret/font/glyph_access.hpp"

#include <cmath>
#include <cstring>

#include "maldrin_interpret/font/glyph_names.hpp"
#include "maldrin_interpret/font/tables.hpp"
#include "maldrin_interpret/graphics_state.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/lexer.hpp"

namespace sarnitex::maldrin_interpret {

namespace mc = maldrin_cmap;
namespace ms = maldrin_syntax;

namespace {

std::optional<std::uint32_t> first_cid(const mc::CMap& cmap, std::uint32_t code) {
  for (std::uint8_t n = 1; n <= 4; ++n)
    if (auto cid = mc::lookup_cid(cmap, code, n)) return cid;
  return std::nullopt;
}

bool is_scalar(std::uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

bool variation_selector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }

std::optional<std::uint32_t> lookup_in_subtables(support::ByteView cmap, std::uint32_t value,
                                                 bool (*take)(const CmapSubtable&)) {
  for (const CmapSubtable& sub : read_cmap_subtables(cmap)) {
    if (!take(sub)) continue;
    if (auto g = cmap_lookup(sub, value); g && *g != 0) return g;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> mac_roman_code_of(std::string_view name) {
  for (int c = 0; c < 256; ++c)
    if (font_tables::kMacRomanAdditions[c] && name == font_tables::kMacRomanAdditions[c]) return static_cast<std::uint8_t>(c);
  for (int c = 0; c < 256; ++c)
    if (font_tables::kMacRomanEncoding[c] && name == font_tables::kMacRomanEncoding[c]) return static_cast<std::uint8_t>(c);
  return std::nullopt;
}

// The glyph id a simple font with an embedded program gives a code by name.
std::uint32_t named_glyph(const GlyphNameMap& names, std::string_view name, bool aliases) {
  if (auto it = names.find(std::string(name)); it != names.end()) return it->second;
  if (aliases) {
    std::string_view alias = name == "sfthyphen" ? "hyphen" : name == "nbspace" ? "space" : "";
    if (!alias.empty())
      if (auto it = names.find(std::string(alias)); it != names.end()) return it->second;
  }
  return 0;
}

std::uint32_t type1_program_glyph_id(const Type1Font& f, std::uint8_t code) {
  std::optional<std::string_view> name;
  if (auto it = f.encoding.differences.find(code); it != f.encoding.differences.end()) {
    name = it->second;
  } else if (f.encoding.base_encoding == BaseEncoding::BuiltIn) {
    if (f.cff) return f.cff->glyph_for_code(code).value_or(0);
    if (f.type1) name = f.type1->encoding_glyph_name(code);
  } else {
    name = standard_encoding_glyph_name(f.encoding.base_encoding, code);
  }
  if (!name) return 0;
  return named_glyph(f.names, *name, f.cff != nullptr);
}

std::uint32_t type1_glyph_id(const Type1Font& f, std::uint8_t code) {
  // The substitute keeps its own, and notes each code it is asked for.
  if (f.substitute) return f.substitute->glyph_id(code);
  if (const CodeMemo::Entry kept = f.glyph_ids.get(code); kept.known) return kept.value;
  const std::uint32_t gid = type1_program_glyph_id(f, code);
  f.glyph_ids.set(code, gid);
  return gid;
}

std::uint32_t type0_glyph_id(const Type0Font& f, std::uint32_t code) {
  const std::optional<std::uint32_t> found = first_cid(f.encoding, code);
  if (!found) return 0;
  const std::uint32_t cid = *found;
  const FontProgram& p = f.program;

  // Unicode route: a face from the resolver found through the text.
  if (f.program_substituted && f.to_unicode && p.kind != FontProgram::Kind::Type1) {
    const std::uint32_t key = f.ucs2_as_to_unicode ? cid : code;
    std::optional<char32_t> ch;
    std::optional<char32_t> selector;
    if (auto m = mc::lookup_unicode(*f.to_unicode, key, true)) {
      if (auto* c = std::get_if<char32_t>(&*m)) {
        ch = *c;
      } else {
        const auto& s = std::get<std::u32string>(*m);
        if (s.size() == 1) ch = s[0];
        else if (s.size() == 2 && variation_selector(s[1])) {
          ch = s[0];
          selector = s[1];
        }
      }
    } else {
      for (std::uint8_t n = 1; n <= 4 && !ch; ++n)
        if (auto v = mc::lookup_cid(*f.to_unicode, key, n); v && is_scalar(*v)) ch = static_cast<char32_t>(*v);
    }
    if (ch) {
      std::optional<std::uint32_t> gid;
      if (p.kind == FontProgram::Kind::Sfnt) {
        if (auto cmap = p.sfnt->table("cmap")) {
          const auto subtables = read_cmap_subtables(*cmap);
          bool go_on = true;
          if (selector) {
            for (const CmapSubtable& sub : subtables) {
              if (sub.format != 14) continue;
              bool default_glyph = false;
              if (auto g = cmap_variant_lookup(sub, *ch, *selector, default_glyph); g && !default_glyph) {
                gid = g;
                go_on = false;
              }
              break;
            }
          }
          if (go_on) {
            for (const CmapSubtable& sub : subtables)
              if (sub.format != 14)
                if (auto g = cmap_lookup(sub, *ch)) {
                  gid = g;
                  break;
                }
            const char32_t c = *ch;
            if (!gid && (c == 0xA0 || c == 0x202F || c == 0x205F || c == 0x3000 || (c >= 0x2000 && c <= 0x200A)))
              for (const CmapSubtable& sub : subtables)
                if (sub.format != 14)
                  if (auto g = cmap_lookup(sub, 0x20)) {
                    gid = g;
                    break;
                  }
          }
        }
      } else if (p.kind == FontProgram::Kind::Cff) {
        if (auto name = glyph_name_for_code_point(*ch)) gid = p.cff->glyph_by_name(*name);
        if (!gid && *ch == 0xAD) gid = p.cff->glyph_by_name("hyphen");
      }
      if (gid) return *gid;
    }
  }

  // Latin-name route: a Latin core face drawn from a name-keyed CFF face.
  if (f.latin_face_name && p.kind == FontProgram::Kind::Cff && !p.cff->cid_keyed() && cid <= 0xFFFF) {
    std::uint32_t g = 0;
    if (f.cid_to_gid.identity)
      g = cid;
    else if (cid < f.cid_to_gid.forward.size())
      g = f.cid_to_gid.forward[cid];
    if (g <= 257) {
      std::string_view name = font_tables::kMacGlyphNames[g];
      if (name == ".null" || name == "nonmarkingreturn" || name == "nonbreakingspace") name = "space";
      return p.cff->glyph_by_name(name).value_or(0);
    }
  }

  // CID route. CIDs past 65535 have no glyph through the 16-bit tables.
  if (f.program_substituted && f.known_collection && !(p.kind == FontProgram::Kind::Cff && p.cff->cid_keyed())) return 0;
  const bool cid_keyed_cff = p.kind == FontProgram::Kind::Cff && p.cff->cid_keyed();
  if (p.kind == FontProgram::Kind::Type1) return cid;
  if (cid > 0xFFFF) return 0;
  if (!cid_keyed_cff) {
    if (f.cid_to_gid.identity) return cid;
    return cid < f.cid_to_gid.forward.size() ? f.cid_to_gid.forward[cid] : 0;
  }
  if (f.cid_to_gid.identity) return p.cff->glyph_for_cid(cid).value_or(0);
  if (auto it = f.cid_to_gid.reverse.find(static_cast<std::uint16_t>(cid)); it != f.cid_to_gid.reverse.end())
    return it->second;
  return cid;
}

}  // namespace

// ---------------------------------------------------------------------------
// TrueType mapping.

std::optional<std::string_view> truetype_glyph_name(const TrueTypeFont& f, std::uint8_t code) {
  if (auto it = f.encoding.differences.find(code); it != f.encoding.differences.end()) return std::string_view(it->second);
  if (f.encoding.base_encoding != BaseEncoding::BuiltIn)
    if (auto n = standard_encoding_glyph_name(f.encoding.base_encoding, code)) return n;
  return standard_encoding_glyph_name(BaseEncoding::Standard, code);
}

std::optional<std::uint32_t> mac_roman_cmap_glyph(support::ByteView cmap, std::uint8_t code) {
  for (const CmapSubtable& sub : read_cmap_subtables(cmap)) {
    if (sub.platform != 1 || sub.encoding != 0) continue;
    if (auto g = cmap_lookup(sub, code)) return g;
  }
  return std::nullopt;
}

namespace {

std::uint32_t truetype_program_glyph_id(const TrueTypeFont& f, std::uint8_t code) {
  if (f.cff) {
    auto name = truetype_glyph_name(f, code);
    if (!name) return 0;
    return f.cff->glyph_by_name(*name).value_or(0);
  }
  std::uint32_t gid = 0;
  const std::optional<support::ByteView> cmap = f.program ? f.program->table("cmap") : std::nullopt;
  const bool has_cmap = cmap && cmap->size() >= 4;
  if (f.flags && (*f.flags & 32)) {
    auto name = truetype_glyph_name(f, code);
    if (!name) return 0;
    std::optional<std::uint32_t> found;
    if (has_cmap) {
      std::optional<char32_t> cp;
      if (auto text = glyph_list_lookup(*name); text && !text->empty()) cp = (*text)[0];
      else cp = unicode_from_uni_name(*name);
      if (cp)
        found = lookup_in_subtables(*cmap, *cp, [](const CmapSubtable& s) { return s.platform == 3 && s.encoding == 1; });
      if (!found)
        if (auto mac = mac_roman_code_of(*name))
          found = lookup_in_subtables(*cmap, *mac, [](const CmapSubtable& s) { return s.platform == 1 && s.encoding == 0; });
    }
    if (!found && !f.post_names.empty())
      if (auto it = f.post_names.find(std::string(*name)); it != f.post_names.end()) found = it->second;
    if (!found) found = parse_gid_glyph_name(*name);
    gid = found.value_or(0);
  } else if (has_cmap) {
    std::optional<std::uint32_t> found;
    for (const CmapSubtable& sub : read_cmap_subtables(*cmap)) {
      if (sub.platform != 3 || (sub.encoding != 0 && sub.encoding != 1)) continue;
      for (std::uint32_t value : {std::uint32_t{code}, 0xF000u + code, 0xF100u + code, 0xF200u + code})
        if (auto g = cmap_lookup(sub, value); g && *g != 0) {
          found = g;
          break;
        }
      if (found) break;
    }
    if (!found)
      found = lookup_in_subtables(*cmap, code, [](const CmapSubtable& s) {
        return (s.platform == 0 || s.platform == 1) && s.encoding == 0;
      });
    gid = found.value_or(0);
  }
  return gid;
}

}  // namespace

std::uint32_t truetype_glyph_id(const TrueTypeFont& f, std::uint8_t code) {
  // The substitute keeps its own, and notes each code it is asked for.
  if (f.substitute) return f.substitute->glyph_id(code);
  if (const CodeMemo::Entry kept = f.glyph_ids.get(code); kept.known) return kept.value;
  const std::uint32_t gid = truetype_program_glyph_id(f, code);
  f.glyph_ids.set(code, gid);
  return gid;
}

// ---------------------------------------------------------------------------
// Codes, glyph ids, origins.

CodeAndLength next_code(const InterpreterFont& font, std::string_view text, std::size_t pos) {
  if (const Type0Font* t0 = font.type0()) {
    const mc::CodeCut cut = mc::cut_code(t0->encoding, support::as_bytes(text), pos);
    return {cut.code, cut.length};
  }
  return {static_cast<std::uint8_t>(text[pos]), 1};
}

std::uint32_t font_glyph_id(const InterpreterFont& font, std::uint32_t code) {
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  switch (font.kind()) {
    case InterpreterFont::Kind::Type1: return type1_glyph_id(*font.type1(), low);
    case InterpreterFont::Kind::TrueType: return truetype_glyph_id(*font.truetype(), low);
    case InterpreterFont::Kind::Type0: return type0_glyph_id(*font.type0(), code);
    case InterpreterFont::Kind::Type3: return font.type3()->glyph_id(low);
  }
  return 0;
}

std::pair<double, double> vertical_origin(const InterpreterFont& font, std::uint32_t code) {
  const Type0Font* f = font.type0();
  if (!f || f->horizontal) return {0, 0};
  const std::uint32_t cid = first_cid(f->encoding, code).value_or(0);
  if (const VerticalMetric* m = f->vertical_metrics.get(cid)) return {-static_cast<double>(m->vx), -static_cast<double>(m->vy)};
  const float* w = f->widths.get(cid);
  const double w0 = w ? *w : f->default_width;
  return {-w0 / 2, -static_cast<double>(f->default_vy)};
}

// ---------------------------------------------------------------------------
// Advances.

std::optional<std::string_view> type1_font_code_name(const Type1Font& f, std::uint8_t code) {
  if (f.substitute) return f.substitute->glyph_name(code);
  if (f.cff) return cff_font_glyph_name(f.encoding, *f.cff, code);
  if (f.type1) return type1_glyph_name(f.encoding, f.type1.get(), code);
  return std::nullopt;
}

namespace {

// The standard metrics' width of a code by its glyph name.
std::optional<float> type1_standard_width(const Type1Font& f, std::uint8_t code) {
  const std::optional<StandardFont> face = f.substitute ? std::optional(f.substitute->standard_font()) : f.standard_font;
  if (!face) return std::nullopt;
  auto name = type1_font_code_name(f, code);
  if (!name) return std::nullopt;
  return standard_glyph_width(static_cast<std::uint8_t>(*face), *name);
}

float truetype_width_without_widths(const TrueTypeFont& f, std::uint8_t code) {
  if (f.program) {
    const std::uint32_t gid = truetype_glyph_id(f, code);
    if (gid >= f.program->glyph_count()) return 0;
    return f.program->advance_width(gid).value_or(0);
  }
  if (f.substitute) {
    auto name = f.substitute->glyph_name(code);
    if (!name) return 0;
    return standard_glyph_width(static_cast<std::uint8_t>(f.substitute->standard_font()), *name).value_or(0);
  }
  return 0;
}

}  // namespace

std::optional<float> type1_advance_width(const Type1Font& f, std::uint8_t code) {
  const SimpleWidths& widths = f.substitute ? f.substitute->widths() : f.widths;
  if (!widths.widths.empty()) return widths.widths[code].value_or(widths.missing_width);
  if (const CodeMemo::Entry kept = f.advances.get(code); kept.known) {
    if (kept.none) return std::nullopt;
    return CodeMemo::as_float(kept);
  }
  const std::optional<float> width = type1_standard_width(f, code);
  if (width)
    f.advances.set_float(code, *width);
  else
    f.advances.set_none(code);
  return width;
}

float font_advance_width(const TrueTypeFont& f, std::uint8_t code) {
  const SimpleWidths& widths = f.substitute ? f.substitute->widths() : f.widths;
  if (!widths.widths.empty()) return widths.widths[code].value_or(widths.missing_width);
  // With both a program and a substitute each call asks the substitute.
  if (f.program && f.substitute) return truetype_width_without_widths(f, code);
  if (const CodeMemo::Entry kept = f.advances.get(code); kept.known) return CodeMemo::as_float(kept);
  const float width = truetype_width_without_widths(f, code);
  f.advances.set_float(code, width);
  return width;
}

std::pair<float, float> type0_advance(const Type0Font& f, std::uint32_t code) {
  const std::uint32_t cid = first_cid(f.encoding, code).value_or(0);
  if (f.horizontal) {
    const float* w = f.widths.get(cid);
    return {w ? *w : f.default_width, 0};
  }
  const VerticalMetric* m = f.vertical_metrics.get(cid);
  return {0, m ? m->w1y : f.default_w1y};
}

std::optional<float> vertical_glyph_width(const InterpreterFont& font, std::uint32_t code) {
  const Type0Font* f = font.type0();
  if (!f || f->horizontal) return std::nullopt;
  const std::uint32_t cid = first_cid(f->encoding, code).value_or(0);
  const float* w = f->widths.get(cid);
  return w ? *w : f->default_width;
}

namespace {

// The width a glyph procedure declares with its first well-formed d0 or d1.
std::optional<float> scan_glyph_width(support::ByteView procedure) {
  ms::ContentLexer lexer(procedure, true);
  while (ms::maldrin_content_lexer(lexer)) {
    const std::string_view op = lexer.op_str();
    const std::size_t need = op == "d0" ? 2 : op == "d1" ? 6 : 0;
    if (need == 0) continue;
    const auto& operands = lexer.operands();
    if (operands.size() < need) continue;
    bool numbers = true;
    for (std::size_t i = operands.size() - need; i < operands.size(); ++i) {
      const auto* o = std::get_if<ms::SyntaxObject>(&operands[i]);
      numbers = numbers && o && o->get_if<ms::SyntaxNumber>();
    }
    if (!numbers) continue;
    const double wx = std::get<ms::SyntaxObject>(operands[operands.size() - need]).get_if<ms::SyntaxNumber>()->as_f64();
    if (!std::isfinite(wx)) return std::nullopt;
    return static_cast<float>(wx);
  }
  return std::nullopt;
}

}  // namespace

float type3_advance_width(const Type3Font& f, std::uint8_t code) {
  const double scale = f.font_matrix[0] * 1000;
  auto scaled = [&](float w) { return static_cast<float>(w * scale); };
  if (!f.widths.widths.empty()) return scaled(f.widths.widths[code].value_or(f.widths.missing_width));
  if (const std::optional<float>& cached = f.advance_cache[code]) {
    return scaled(std::isnan(*cached) ? f.widths.missing_width : *cached);
  }
  const std::uint32_t gid = f.glyph_id(code);
  const std::optional<std::string> name = f.glyph_names.glyph_name(gid);
  const auto proc = name ? f.char_procs.find(*name) : f.char_procs.end();
  if (!name || proc == f.char_procs.end()) return scaled(f.widths.missing_width);
  InterpreterThreadState& thread = interpreter_thread_state();
  if (thread.content_budget == 0) {
    thread.limit_reached = true;
    return scaled(f.widths.missing_width);
  }
  auto data = ms::maldrin_stream_decoded_data_with(proc->second, thread.content_budget);
  if (!data || data->size() > thread.content_budget) return scaled(f.widths.missing_width);
  const std::optional<float> width = scan_glyph_width(*data);
  f.advance_cache[code] = width ? *width : std::numeric_limits<float>::quiet_NaN();
  return scaled(width.value_or(f.widths.missing_width));
}

bool font_vertical(const InterpreterFont* font) {
  if (!font) return true;
  const Type0Font* t0 = font->type0();
  return t0 && !t0->horizontal;
}

void apply_glyph_advance(GraphicsState& s, const InterpreterFont* font, std::uint32_t code, std::uint8_t length) {
  const float tw = length == 1 && code == 32 ? s.word_spacing : 0.0f;
  float w0 = 0, w1 = 0;
  if (font) {
    switch (font->kind()) {
      case InterpreterFont::Kind::Type1:
        w0 = type1_advance_width(*font->type1(), static_cast<std::uint8_t>(code)).value_or(0);
        break;
      case InterpreterFont::Kind::TrueType: w0 = font_advance_width(*font->truetype(), static_cast<std::uint8_t>(code)); break;
      case InterpreterFont::Kind::Type0: std::tie(w0, w1) = type0_advance(*font->type0(), code); break;
      case InterpreterFont::Kind::Type3: w0 = type3_advance_width(*font->type3(), static_cast<std::uint8_t>(code)); break;
    }
  }
  double tx = 0, ty = 0;
  if (!font_vertical(font)) {
    tx = (w0 / 1000.0f * s.font_size + s.char_spacing + tw) * (s.horizontal_scaling / 100.0f);
  } else {
    ty = w1 / 1000.0f * s.font_size + s.char_spacing + tw;
  }
  bezier::Affine& m = s.text_matrix;
  m.e += tx * m.a + ty * m.c;
  m.f += tx * m.b + ty * m.d;
}

bezier::Affine glyph_transform(const GraphicsState& s, double dx, double dy) {
  const bezier::Affine& m = s.text_matrix;
  const double h = static_cast<double>(s.horizontal_scaling) / 100 * static_cast<double>(s.font_size) / 1000;
  const double v = static_cast<double>(s.font_size) / 1000;
  bezier::Affine g;
  g.a = h * m.a;
  g.b = h * m.b;
  g.c = v * m.c;
  g.d = v * m.d;
  const double rise = s.rise;
  g.e = m.e + rise * m.c + dx * g.a + dy * g.c;
  g.f = m.f + rise * m.d + dx * g.b + dy * g.d;
  return g;
}

// ---------------------------------------------------------------------------
// Outlines.

OutlinePath glyph_outline(const InterpreterFont& font, std::uint32_t gid, std::uint32_t code) {
  switch (font.kind()) {
    case InterpreterFont::Kind::Type1: {
      const Type1Font& f = *font.type1();
      if (f.substitute) return f.substitute->outline(gid);
      if (f.cff) return f.cff->glyph(gid).path;
      if (f.type1) return f.type1->glyph(gid).path;
      return {};
    }
    case InterpreterFont::Kind::TrueType: {
      const TrueTypeFont& f = *font.truetype();
      if (f.substitute) return f.substitute->outline(gid);
      return f.program ? f.program->glyph_outline(gid) : OutlinePath{};
    }
    case InterpreterFont::Kind::Type0: {
      const Type0Font& f = *font.type0();
      const FontProgram& p = f.program;
      if (p.kind == FontProgram::Kind::Cff) return p.cff->glyph(gid).path;
      if (p.kind == FontProgram::Kind::Type1) return p.type1->glyph(gid).path;
      OutlinePath path = p.sfnt->glyph_outline(gid);
      if (f.program_substituted) {
        // Substituted glyphs are stretched to the widths the document gives.
        if (auto cid = first_cid(f.encoding, code))
          if (const float* w = f.widths.get(*cid)) stretch_to_width(path, p.sfnt->advance_width(gid), *w);
      }
      return path;
    }
    case InterpreterFont::Kind::Type3: return {};
  }
  return {};
}

// ---------------------------------------------------------------------------
// Unicode.

namespace {

std::optional<mc::UnicodeMapping> text_of_name(std::string_view name) {
  if (auto c = code_point_from_glyph_name(name)) return mc::UnicodeMapping(*c);
  const GlyphNameText t = unicode_from_glyph_name(name);
  if (auto* c = std::get_if<char32_t>(&t)) return mc::UnicodeMapping(*c);
  if (auto* s = std::get_if<std::u32string>(&t); s && !s->empty()) return mc::UnicodeMapping(*s);
  return std::nullopt;
}

std::optional<mc::UnicodeMapping> type0_unicode(const Type0Font& f, std::uint32_t code) {
  if (f.to_unicode_is_identity_name) {
    if (is_scalar(code) && code >= 0x20 && !(code >= 0x7F && code <= 0x9F)) return mc::UnicodeMapping(static_cast<char32_t>(code));
    return std::nullopt;
  }
  if (f.to_unicode) {
    const std::uint32_t key = f.ucs2_as_to_unicode ? first_cid(f.encoding, code).value_or(0) : code;
    if (auto m = mc::lookup_unicode(*f.to_unicode, key, true)) return m;
    for (std::uint8_t n = 1; n <= 4; ++n)
      if (auto v = mc::lookup_cid(*f.to_unicode, key, n); v && is_scalar(*v)) return mc::UnicodeMapping(static_cast<char32_t>(*v));
  }
  if (f.collection_ucs2_bytes)
    if (const mc::CMap* ucs2 = f.collection_ucs2_cmap()) {
      auto cid = first_cid(f.encoding, code);
      if (!cid) return std::nullopt;
      return mc::lookup_unicode(*ucs2, *cid, true);
    }
  return std::nullopt;
}

std::optional<mc::UnicodeMapping> truetype_unicode(const TrueTypeFont& f, std::uint8_t code) {
  if (f.to_unicode)
    if (auto m = mc::lookup_unicode(*f.to_unicode, code, true)) return m;
  if (f.substitute) {
    if (auto c = f.substitute->char_for_code(code)) return mc::UnicodeMapping(*c);
    return std::nullopt;
  }
  const bool symbolic = !f.flags_valid || !(f.flags.value_or(0) & 32);
  const BaseEncoding base = f.encoding.base_encoding;
  const bool has_difference = f.encoding.differences.contains(code);
  if (symbolic && base == BaseEncoding::BuiltIn && !has_difference && !f.cff) {
    if (const std::uint32_t gid = truetype_glyph_id(f, code); gid != 0)
      if (auto it = f.glyph_unicode.find(gid); it != f.glyph_unicode.end()) {
        if (it->second.size() == 1) return mc::UnicodeMapping(it->second[0]);
        return mc::UnicodeMapping(it->second);
      }
  }
  std::optional<std::string_view> name;
  if (has_difference) {
    name = f.encoding.differences.at(code);
  } else if (base == BaseEncoding::WinAnsi && code == 0xA0) {
    name = "space";
  } else if (base == BaseEncoding::WinAnsi && code == 0xAD) {
    name = "hyphen";
  } else if (base == BaseEncoding::MacRoman && code == 0xCA) {
    name = "space";
  } else if (base != BaseEncoding::BuiltIn) {
    name = standard_encoding_glyph_name(base, code);
  }
  if (!name && symbolic && f.text_font_guess && base == BaseEncoding::BuiltIn && !f.cff && f.post_names.empty()) {
    const std::uint32_t g = truetype_glyph_id(f, code);
    if (g != 0 && g < 258 && f.program)
      if (auto cmap = f.program->table("cmap"))
        if (mac_roman_cmap_glyph(*cmap, code) == g) {
          std::string_view candidate = font_tables::kMacGlyphNames[g];
          if (candidate == "nonbreakingspace") candidate = "nbspace";
          const char* addition = font_tables::kMacRomanAdditions[code];
          const char* mac = font_tables::kMacRomanEncoding[code];
          if ((addition && candidate == addition) || (!addition && mac && candidate == mac))
            name = code == 0xCA ? std::string_view("space") : candidate;
        }
  }
  if (!name) {
    if (code == 0xA0)
      name = "space";
    else if (code == 0xAD)
      name = "hyphen";
    else if (const char* win = font_tables::kWinAnsiEncoding[code])
      name = win;
    else if (code < 41)
      return std::nullopt;
    else
      name = "bullet";
  }
  return text_of_name(*name);
}

std::optional<mc::UnicodeMapping> type1_unicode(const Type1Font& f, std::uint8_t code) {
  if (f.to_unicode)
    if (auto m = mc::lookup_unicode(*f.to_unicode, code, true)) {
      const auto* c = std::get_if<char32_t>(&*m);
      if (!c || *c != 0) return m;
    }
  std::optional<std::string_view> name;
  if (f.substitute) {
    if (auto c = f.substitute->char_for_code(code)) return mc::UnicodeMapping(*c);
  } else {
    const BaseEncoding base = f.encoding.base_encoding;
    std::optional<std::string_view> special;
    if (!f.encoding.differences.contains(code)) {
      if (base == BaseEncoding::WinAnsi && code == 0xAD) special = "hyphen";
      else if (base == BaseEncoding::WinAnsi && code == 0xA0) special = "space";
      else if (base == BaseEncoding::MacRoman && code == 0xCA) special = "space";
    }
    const std::optional<std::string_view> n = special ? special : type1_font_code_name(f, code);
    if (n)
      if (auto c = code_point_from_glyph_name(*n)) return mc::UnicodeMapping(*c);
  }
  name = type1_font_code_name(f, code);
  if (!name) return std::nullopt;
  const GlyphNameText t = unicode_from_glyph_name(*name);
  if (auto* c = std::get_if<char32_t>(&t)) return mc::UnicodeMapping(*c);
  if (auto* s = std::get_if<std::u32string>(&t); s && !s->empty()) return mc::UnicodeMapping(*s);
  if (!f.numbered_names_follow_codes)
    f.numbered_names_follow_codes =
        glyph_names_carry_codes([&](std::uint8_t c) { return type1_font_code_name(f, c); });
  if (!*f.numbered_names_follow_codes) return std::nullopt;
  if (auto c = numeric_glyph_name_unicode(*name, code)) return mc::UnicodeMapping(*c);
  return std::nullopt;
}

}  // namespace

std::optional<std::optional<mc::UnicodeMapping>> kept_unicode_text(const CodeMemo& memo, std::uint8_t code) {
  const CodeMemo::Entry kept = memo.get(code);
  if (!kept.known) return std::nullopt;
  if (kept.none) return std::optional<mc::UnicodeMapping>();
  return std::optional<mc::UnicodeMapping>(mc::UnicodeMapping(static_cast<char32_t>(kept.value)));
}

namespace {

std::optional<mc::UnicodeMapping> type3_unicode(const Type3Font& f, std::uint32_t code) {
  return type3_code_unicode(f.to_unicode ? &*f.to_unicode : nullptr, f.encoding, code, [&f] {
    if (!f.glyph_names_carry_codes)
      f.glyph_names_carry_codes = glyph_names_carry_codes([&](std::uint8_t c) { return f.code_glyph_name(c); });
    return *f.glyph_names_carry_codes;
  });
}

// A simple font's text of a code through its memo: one character or none
// is kept, longer text is worked out again each time.
template <class Compute>
std::optional<mc::UnicodeMapping> kept_unicode(const CodeMemo& memo, std::uint8_t code, Compute&& compute) {
  if (auto kept = kept_unicode_text(memo, code)) return *kept;
  std::optional<mc::UnicodeMapping> text = compute();
  if (!text)
    memo.set_none(code);
  else if (const char32_t* c = std::get_if<char32_t>(&*text))
    memo.set(code, static_cast<std::uint32_t>(*c));
  return text;
}

}  // namespace

std::optional<mc::UnicodeMapping> glyph_unicode(const InterpreterFont& font, std::uint32_t, std::uint32_t code) {
  const auto low = static_cast<std::uint8_t>(code);
  switch (font.kind()) {
    case InterpreterFont::Kind::Type1: {
      const Type1Font& f = *font.type1();
      return kept_unicode(f.unicode, low, [&] { return type1_unicode(f, low); });
    }
    case InterpreterFont::Kind::TrueType: {
      const TrueTypeFont& f = *font.truetype();
      return kept_unicode(f.unicode, low, [&] { return truetype_unicode(f, low); });
    }
    case InterpreterFont::Kind::Type0: return type0_unicode(*font.type0(), code);
    case InterpreterFont::Kind::Type3: {
      const Type3Font& f = *font.type3();
      if (code > 0xFF) return type3_unicode(f, code);
      return kept_unicode(f.unicode, low, [&] { return type3_unicode(f, code); });
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Type 3 glyph procedures.

std::shared_ptr<const support::Bytes> type3_glyph_procedure(const Type3Font& font, std::string_view name,
                                                            const ms::SyntaxStream& stream,
                                                            std::pair<std::uint64_t, std::uint64_t>* counter) {
  InterpreterThreadState& thread = interpreter_thread_state();
  const std::string key(name);
  if (auto it = font.proc_cache.find(key); it != font.proc_cache.end()) {
    const std::shared_ptr<const support::Bytes> bytes = it->second;  // copied out before use
    if (thread.content_budget != 0 && thread.content_budget >= bytes->size()) {
      thread.content_budget -= bytes->size();
      return bytes;
    }
    thread.limit_reached = true;
    return nullptr;
  }
  const std::uint64_t budget_before = thread.content_budget;
  if (budget_before == 0) {
    thread.limit_reached = true;
    return nullptr;
  }
  auto data = ms::maldrin_stream_decoded_data_with(stream, budget_before);
  if (!data) return nullptr;
  if (counter && counter->second != std::numeric_limits<std::uint64_t>::max()) ++counter->second;
  if (data->size() > thread.content_budget) {
    thread.limit_reached = true;
    return nullptr;
  }
  thread.content_budget -= data->size();
  auto bytes = std::make_shared<const support::Bytes>(std::move(*data));
  const std::uint64_t cost = bytes->size() + name.size() + 64;
  const std::uint64_t cached = counter ? counter->first : 0;
  if (budget_before > kType3ProcCacheLimit && bytes->size() <= kType3ProcCacheLimit && cached + cost <= kType3ProcCacheTotal) {
    if (counter) counter->first += cost;
    font.proc_cache.insert_or_assign(key, bytes);
  }
  return bytes;
}

}  // namespace sarnitex::maldrin_interpret
