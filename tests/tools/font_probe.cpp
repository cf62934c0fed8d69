// font_probe: a test-only tool that shows what the renderer's font code
// reads from the fonts of a PDF file.
//
//   font_probe FILE --list
//     one line per font reachable from page, form, Type 3 and annotation
//     resources: obj=N name=S type=T emb=yes|no uni=yes|no
//   font_probe FILE (--page N --font NAME | --object N) [--glyphs]
//     a header line
//       program=cff|cff-cid|truetype|opentype-cff|type1|type3|substitute:NAME|none glyphs=N upem=N tricky=0|1 wmode=0|1
//     (a font dictionary is loaded as text showing loads it; "fallback:"
//     marks one that failed to load and shows the Helvetica fallback)
//     then one line per code of a simple font
//       code=HEX cid= gid= name= adv= box=X0,Y0,X1,Y1|empty uni=U+XXXX[,U+YYYY...]
//     ("-" for none; for a Type 0 font the codes shown on page N, cut by the
//     encoding CMap), or with --glyphs one line per glyph id of the program
//       gid= name= adv= box=
//     The object may be a font dictionary, a font descriptor or a program
//     stream. Boxes are control-point boxes at 1000 units per em.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "maldrin_cmap/parse.hpp"
#include "maldrin_cmap/predefined.hpp"
#include "maldrin_interpret/font/cff.hpp"
#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/font/font_dict.hpp"
#include "maldrin_interpret/font/glyph_access.hpp"
#include "maldrin_interpret/font/glyph_names.hpp"
#include "maldrin_interpret/font/sfnt.hpp"
#include "maldrin_interpret/font/type1.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"

namespace {

using namespace sarnitex;
namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;
namespace mc = maldrin_cmap;

int usage() {
  std::fputs("usage: font_probe FILE --list | FILE (--page N --font NAME | --object N) [--glyphs]\n", stderr);
  return 2;
}

const std::string* option(const std::vector<std::string>& args, const char* name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return &args[i + 1];
  return nullptr;
}
bool flag(const std::vector<std::string>& args, const char* name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

std::string num(double v) {
  if (std::fabs(v) < 0.005) v = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string box_text(const mi::OutlinePath& path) {
  std::array<double, 4> b{};
  if (!mi::control_box(path, b)) return "empty";
  return num(b[0]) + "," + num(b[1]) + "," + num(b[2]) + "," + num(b[3]);
}

std::string uni_text(const std::optional<mc::UnicodeMapping>& m) {
  if (!m) return "-";
  std::u32string text;
  if (auto* c = std::get_if<char32_t>(&*m)) text.push_back(*c);
  else text = std::get<std::u32string>(*m);
  std::string s;
  for (char32_t c : text) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%sU+%04X", s.empty() ? "" : ",", static_cast<unsigned>(c));
    s += buf;
  }
  return s;
}

std::optional<ms::SyntaxDict> as_dict(const ms::SyntaxObject& o) {
  if (auto* d = o.get_if<ms::SyntaxDict>()) return *d;
  if (auto* s = o.get_if<ms::SyntaxStream>()) return s->dict();
  return std::nullopt;
}

// ---- --list ----

struct FontRow {
  std::uint32_t obj = 0;
  std::string name, type;
  bool emb = false, uni = false;
};

std::optional<ms::SyntaxDict> descriptor_of(const ms::SyntaxDict& font) {
  auto sub = font.get<ms::SyntaxName>("Subtype");
  if (sub && sub->str() == "Type0") {
    auto descendants = font.get<ms::SyntaxArray>("DescendantFonts");
    if (!descendants) return std::nullopt;
    auto it = descendants->iter();
    auto cid = it.next<ms::SyntaxDict>();
    if (!cid) return std::nullopt;
    return cid->get<ms::SyntaxDict>("FontDescriptor");
  }
  return font.get<ms::SyntaxDict>("FontDescriptor");
}

FontRow describe(std::uint32_t obj, const ms::SyntaxDict& font) {
  FontRow row;
  row.obj = obj;
  auto base = font.get<ms::SyntaxName>("BaseFont");
  row.name = base && !base->empty() ? std::string(base->str()) : "[none]";
  std::string subtype = std::string(font.get<ms::SyntaxName>("Subtype").value_or(ms::SyntaxName()).str());
  auto desc = descriptor_of(font);
  std::string file3;
  bool file = false, file2 = false;
  if (desc) {
    file = desc->get<ms::SyntaxStream>("FontFile").has_value();
    file2 = desc->get<ms::SyntaxStream>("FontFile2").has_value();
    if (auto f3 = desc->get<ms::SyntaxStream>("FontFile3"))
      file3 = std::string(f3->dict().get<ms::SyntaxName>("Subtype").value_or(ms::SyntaxName()).str()), file3 += "!";
  }
  row.emb = file || file2 || !file3.empty();
  row.uni = font.contains_key("ToUnicode");
  bool ot = file3 == "OpenType!";
  if (subtype == "Type3") {
    row.type = "Type3";
    row.emb = true;  // its glyph procedures are in the file
  } else if (subtype == "TrueType") {
    row.type = ot ? "TrueType(OT)" : "TrueType";
  } else if (subtype == "Type0") {
    std::string cid_sub;
    if (auto descendants = font.get<ms::SyntaxArray>("DescendantFonts")) {
      auto it = descendants->iter();
      if (auto cid = it.next<ms::SyntaxDict>())
        cid_sub = std::string(cid->get<ms::SyntaxName>("Subtype").value_or(ms::SyntaxName()).str());
    }
    if (cid_sub == "CIDFontType2") row.type = ot ? "CIDTrueType(OT)" : "CIDTrueType";
    else if (ot) row.type = "CIDType0C(OT)";
    else if (!file3.empty()) row.type = "CIDType0C";
    else row.type = "CIDType0";
  } else {
    if (ot) row.type = "Type1C(OT)";
    else if (!file3.empty()) row.type = "Type1C";
    else row.type = "Type1";
  }
  return row;
}

struct Lister {
  std::vector<FontRow> rows;
  std::set<std::uint32_t> seen_fonts;
  std::set<std::uint32_t> seen_streams;

  void resources(const ms::SyntaxDict& res, int depth) {
    if (depth > 32) return;
    if (auto fonts = res.get<ms::SyntaxDict>("Font")) font_dict(*fonts, depth);
    if (auto xobjects = res.get<ms::SyntaxDict>("XObject")) {
      for (const auto& e : xobjects->entries()) {
        auto key = std::string(ms::as_string_view(e.key));
        auto raw = xobjects->get_unresolved<ms::SyntaxStream>(key);
        if (raw.is_reference() && !seen_streams.insert(raw.reference().number).second) continue;
        if (auto form = xobjects->get<ms::SyntaxStream>(key)) form_stream(*form, depth);
      }
    }
  }
  void form_stream(const ms::SyntaxStream& s, int depth) {
    auto sub = s.dict().get<ms::SyntaxName>("Subtype");
    if (sub && sub->str() != "Form") return;
    if (auto res = s.dict().get<ms::SyntaxDict>("Resources")) resources(*res, depth + 1);
  }
  void font_dict(const ms::SyntaxDict& fonts, int depth) {
    for (const auto& e : fonts.entries()) {
      auto key = std::string(ms::as_string_view(e.key));
      auto raw = fonts.get_unresolved<ms::SyntaxDict>(key);
      std::uint32_t obj = raw.is_reference() ? raw.reference().number : 0;
      if (obj && !seen_fonts.insert(obj).second) continue;
      auto font = fonts.get<ms::SyntaxDict>(key);
      if (!font) continue;
      rows.push_back(describe(obj, *font));
      if (auto res = font->get<ms::SyntaxDict>("Resources")) resources(*res, depth + 1);
    }
  }
  void annotations(const ms::SyntaxDict& page) {
    auto annots = page.get<ms::SyntaxArray>("Annots");
    if (!annots) return;
    auto it = annots->iter();
    for (int guard = 0; guard < 100000; ++guard) {
      auto a = it.next<ms::SyntaxObject>();
      if (!a) break;
      auto d = a->get_if<ms::SyntaxDict>();
      if (!d) continue;
      auto ap = d->get<ms::SyntaxDict>("AP");
      if (!ap) continue;
      for (const char* k : {"N", "R", "D"}) {
        if (auto s = ap->get<ms::SyntaxStream>(k)) {
          form_stream(*s, 0);
        } else if (auto states = ap->get<ms::SyntaxDict>(k)) {
          for (const auto& e : states->entries())
            if (auto st = states->get<ms::SyntaxStream>(std::string(ms::as_string_view(e.key)))) form_stream(*st, 0);
        }
      }
    }
  }
};

// ---- one font ----

struct Program {
  std::string kind = "none";
  std::shared_ptr<const mi::CffProgram> cff;
  std::shared_ptr<const mi::OpenTypeProgram> sfnt;
  std::shared_ptr<const mi::Type1Program> type1;

  std::uint32_t glyphs() const {
    if (sfnt) return sfnt->glyph_count();
    if (cff) return cff->glyph_count();
    if (type1) return type1->glyph_count();
    return 0;
  }
  std::uint32_t upem() const {
    if (sfnt) return sfnt->units_per_em();
    if (cff && !cff->subfonts().empty() && cff->subfonts()[0].matrix[0] > 0)
      return static_cast<std::uint32_t>(std::lround(1.0 / cff->subfonts()[0].matrix[0]));
    return 1000;
  }
  mi::OutlinePath outline(std::uint32_t gid) const {
    if (sfnt) return sfnt->glyph_outline(gid);
    if (cff) return cff->glyph(gid).path;
    if (type1) return type1->glyph(gid).path;
    return {};
  }
  std::optional<double> advance(std::uint32_t gid) const {
    if (sfnt) {
      if (auto a = sfnt->advance_width(gid)) return *a;
      return std::nullopt;
    }
    if (cff && gid < cff->glyph_count()) return cff->glyph(gid).advance;
    if (type1 && gid < type1->glyph_count()) return type1->glyph(gid).advance;
    return std::nullopt;
  }
  std::optional<std::string> name(std::uint32_t gid) const {
    if (cff)
      if (auto n = cff->glyph_name(gid)) return std::string(*n);
    if (type1)
      if (auto n = type1->glyph_name(gid)) return std::string(*n);
    if (sfnt) {
      for (const auto& [n, g] : post_names)
        if (g == gid) return n;
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> by_name(std::string_view n) const {
    if (cff) return cff->glyph_by_name(n);
    if (type1) {
      auto it = type1->name_map().find(std::string(n));
      if (it != type1->name_map().end()) return it->second;
    }
    return std::nullopt;
  }
  mi::GlyphNameMap post_names;
};

Program open_stream(const ms::SyntaxStream& s, std::string_view which) {
  Program p;
  auto data = ms::maldrin_stream_decoded_data(s);
  if (!data) return p;
  support::SharedBytes bytes(std::move(*data));
  std::string subtype(s.dict().get<ms::SyntaxName>("Subtype").value_or(ms::SyntaxName()).str());
  if (which == "FontFile2" || subtype == "OpenType" || (which.empty() && bytes.size() >= 4 &&
                                                        (bytes[0] == 0 || std::memcmp(bytes.data(), "OTTO", 4) == 0 ||
                                                         std::memcmp(bytes.data(), "true", 4) == 0))) {
    if ((p.sfnt = mi::OpenTypeProgram::open(bytes, 0))) {
      p.kind = p.sfnt->cff() ? "opentype-cff" : "truetype";
      p.post_names = mi::post_glyph_names(*p.sfnt);
      return p;
    }
  }
  if (which == "FontFile3" || which.empty()) {
    if ((p.cff = mi::CffProgram::open(bytes))) {
      p.kind = p.cff->cid_keyed() ? "cff-cid" : "cff";
      return p;
    }
  }
  if ((p.type1 = mi::Type1Program::open(bytes))) p.kind = "type1";
  return p;
}

Program open_descriptor(const ms::SyntaxDict& desc) {
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
    if (auto s = desc.get<ms::SyntaxStream>(key)) return open_stream(*s, key);
  return {};
}

// The codes a page shows in font resource `font_name`, cut by `cmap` (in
// order of first appearance).
std::vector<mc::CodeCut> shown_codes(const ms::SyntaxPage& page, std::string_view font_name, const mc::CMap& cmap) {
  std::vector<mc::CodeCut> codes;
  std::set<std::pair<std::uint32_t, std::uint8_t>> seen;
  std::string current;
  auto take = [&](support::ByteView text) {
    for (std::size_t pos = 0; pos < text.size();) {
      auto cut = mc::cut_code(cmap, text, pos);
      pos += cut.length;
      if (seen.insert({cut.code, cut.length}).second) codes.push_back(cut);
    }
  };
  ms::PageContentReader reader = ms::maldrin_page_content_data(page.dict);
  ms::maldrin_for_each_content_operation(reader, [&](const ms::ContentLexer& lexer) {
    std::string_view op = lexer.op_str();
    const auto& operands = lexer.operands();
    auto object = [&](std::size_t i) -> const ms::SyntaxObject* {
      if (i >= operands.size()) return nullptr;
      return std::get_if<ms::SyntaxObject>(&operands[i]);
    };
    if (op == "Tf") {
      if (auto* o = object(0))
        if (auto* n = o->get_if<ms::SyntaxName>()) current = std::string(n->str());
    } else if (current == font_name && (op == "Tj" || op == "'" || op == "\"")) {
      if (auto* o = object(operands.size() - 1))
        if (auto* str = o->get_if<ms::SyntaxString>()) take(str->bytes());
    } else if (current == font_name && op == "TJ") {
      if (auto* o = object(0))
        if (auto* array = o->get_if<ms::SyntaxArray>()) {
          auto it = array->iter();
          for (int guard = 0; guard < 1 << 20; ++guard) {
            auto e = it.next<ms::SyntaxObject>();
            if (!e) break;
            if (auto* str = e->get_if<ms::SyntaxString>()) take(str->bytes());
          }
        }
    }
    return true;
  });
  return codes;
}

// A CID font's widths: "W" entries over the default "DW" (1000).
double cid_width(const ms::SyntaxDict& cid_font, std::uint32_t cid) {
  double dw = 1000;
  if (auto n = cid_font.get<ms::SyntaxNumber>("DW")) dw = n->as_f64();
  auto w = cid_font.get<ms::SyntaxArray>("W");
  if (!w) return dw;
  auto it = w->iter();
  std::vector<ms::SyntaxObject> items;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    auto e = it.next<ms::SyntaxObject>();
    if (!e) break;
    items.push_back(*e);
  }
  for (std::size_t i = 0; i + 1 < items.size();) {
    auto* first = items[i].get_if<ms::SyntaxNumber>();
    if (!first) break;
    double c0 = first->as_f64();
    if (auto* list = items[i + 1].get_if<ms::SyntaxArray>()) {
      auto li = list->iter();
      double c = c0;
      for (int guard = 0; guard < 1 << 20; ++guard, ++c) {
        auto e = li.next<ms::SyntaxNumber>();
        if (!e) break;
        if (c == cid) return e->as_f64();
      }
      i += 2;
    } else if (i + 2 < items.size()) {
      auto* last = items[i + 1].get_if<ms::SyntaxNumber>();
      auto* width = items[i + 2].get_if<ms::SyntaxNumber>();
      if (last && width && cid >= c0 && cid <= last->as_f64()) return width->as_f64();
      i += 3;
    } else {
      break;
    }
  }
  return dw;
}

// A font dictionary as text showing loads it: the program the loader chose
// (or the substitute face), then each code with its glyph, name, advance,
// outline box and Unicode from glyph access.
std::string program_text(const mi::InterpreterFont& f, const ms::SyntaxDict& dict, std::uint32_t& glyphs,
                         std::uint32_t& upem, bool& tricky) {
  glyphs = 0;
  upem = 1000;
  tricky = false;
  auto of_cff = [&](const mi::CffProgram& cff) {
    glyphs = cff.glyph_count();
    if (!cff.subfonts().empty() && cff.subfonts()[0].matrix[0] > 0)
      upem = static_cast<std::uint32_t>(std::lround(1.0 / cff.subfonts()[0].matrix[0]));
    return std::string(cff.cid_keyed() ? "cff-cid" : "cff");
  };
  auto of_sfnt = [&](const mi::OpenTypeProgram& p) {
    glyphs = p.glyph_count();
    upem = p.units_per_em();
    tricky = p.tricky();
    return std::string(p.cff() ? "opentype-cff" : "truetype");
  };
  auto of_substitute = [&](const mi::StandardFontSubstitute& sub) {
    if (sub.face().cff) of_cff(*sub.face().cff);
    if (sub.face().opentype) of_sfnt(*sub.face().opentype);
    return "substitute:" + std::string(mi::standard_font_name(sub.standard_font()));
  };
  switch (f.kind()) {
    case mi::InterpreterFont::Kind::Type1: {
      const mi::Type1Font& t = *f.type1();
      if (t.substitute) return of_substitute(*t.substitute);
      if (t.cff) return of_cff(*t.cff);
      glyphs = t.type1->glyph_count();
      return "type1";
    }
    case mi::InterpreterFont::Kind::TrueType: {
      const mi::TrueTypeFont& t = *f.truetype();
      if (t.substitute) return of_substitute(*t.substitute);
      return of_sfnt(*t.program);
    }
    case mi::InterpreterFont::Kind::Type0: {
      const mi::Type0Font& t = *f.type0();
      std::string kind;
      if (t.program.sfnt) kind = of_sfnt(*t.program.sfnt);
      if (t.program.cff) kind = of_cff(*t.program.cff);
      if (t.program.type1) {
        glyphs = t.program.type1->glyph_count();
        kind = "type1";
      }
      if (!t.program_substituted) return kind;
      auto desc = descriptor_of(dict);
      if (auto choice = mi::classify_standard_font(dict, desc ? &*desc : nullptr))
        return "substitute:" + std::string(mi::standard_font_name(choice->font));
      return "substitute:" +
             std::string(mi::standard_font_name(mi::FallbackFontQuery::from_dict(dict, desc ? &*desc : nullptr).standard_face()));
    }
    case mi::InterpreterFont::Kind::Type3: glyphs = static_cast<std::uint32_t>(f.type3()->char_procs.size()); return "type3";
  }
  return "none";
}

std::optional<std::string> loaded_glyph_name(const mi::InterpreterFont& f, std::uint32_t gid, std::uint32_t code) {
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  switch (f.kind()) {
    case mi::InterpreterFont::Kind::Type1:
      if (auto n = mi::type1_font_code_name(*f.type1(), low)) return std::string(*n);
      return std::nullopt;
    case mi::InterpreterFont::Kind::TrueType: {
      const mi::TrueTypeFont& t = *f.truetype();
      if (t.substitute)
        if (auto n = t.substitute->glyph_name(low)) return std::string(*n);
      if (t.substitute) return std::nullopt;
      if (auto n = mi::truetype_glyph_name(t, low)) return std::string(*n);
      return std::nullopt;
    }
    case mi::InterpreterFont::Kind::Type0: {
      const mi::FontProgram& p = f.type0()->program;
      if (p.cff && !p.cff->cid_keyed())
        if (auto n = p.cff->glyph_name(gid)) return std::string(*n);
      if (p.type1)
        if (auto n = p.type1->glyph_name(gid)) return std::string(*n);
      return std::nullopt;
    }
    case mi::InterpreterFont::Kind::Type3:
      if (auto n = f.type3()->code_glyph_name(low)) return std::string(*n);
      return std::nullopt;
  }
  return std::nullopt;
}

int show_loaded_font(const ms::SyntaxDict& dict, const ms::SyntaxPage* page, std::string_view font_name) {
  mi::FontLoadCache cache;
  mi::FontLoadSettings settings;
  settings.font_resolver = mi::default_font_resolver();
  settings.cmap_resolver = mc::default_cmap_resolver();
  const mi::FontChoice choice = mi::load_font(cache, settings, dict);
  if (!choice.font) {
    std::printf("program=none glyphs=0 upem=1000 tricky=0 wmode=0\n");
    return 0;
  }
  const mi::InterpreterFont& f = *choice.font;
  std::uint32_t glyphs = 0, upem = 1000;
  bool tricky = false;
  std::string program = program_text(f, dict, glyphs, upem, tricky);
  if (choice.kind == mi::FontChoice::Kind::Fallback) program = "fallback:" + program;
  const bool vertical = mi::font_vertical(&f);
  std::printf("program=%s glyphs=%u upem=%u tricky=%d wmode=%d\n", program.c_str(), glyphs, upem, tricky ? 1 : 0,
              vertical ? 1 : 0);
  auto line = [&](std::uint32_t code, std::uint8_t length, const char* cid) {
    const std::uint32_t gid = mi::font_glyph_id(f, code);
    const auto name = loaded_glyph_name(f, gid, code);
    double adv = 0;
    switch (f.kind()) {
      case mi::InterpreterFont::Kind::Type1:
        adv = mi::type1_advance_width(*f.type1(), static_cast<std::uint8_t>(code)).value_or(0);
        break;
      case mi::InterpreterFont::Kind::TrueType: adv = mi::font_advance_width(*f.truetype(), static_cast<std::uint8_t>(code)); break;
      case mi::InterpreterFont::Kind::Type0: {
        auto [w0, w1] = mi::type0_advance(*f.type0(), code);
        adv = vertical ? w1 : w0;
        break;
      }
      case mi::InterpreterFont::Kind::Type3: adv = mi::type3_advance_width(*f.type3(), static_cast<std::uint8_t>(code)); break;
    }
    const std::string box = f.type3() ? std::string("-") : box_text(mi::glyph_outline(f, gid, code));
    char code_hex[16];
    std::snprintf(code_hex, sizeof code_hex, "%0*X", 2 * length, code);
    std::printf("code=%s cid=%s gid=%u name=%s adv=%s box=%s uni=%s\n", code_hex, cid, gid, name ? name->c_str() : "-",
                num(adv).c_str(), box.c_str(), uni_text(mi::glyph_unicode(f, gid, code)).c_str());
  };
  if (const mi::Type0Font* t0 = f.type0()) {
    if (!page) return 0;
    auto codes = shown_codes(*page, font_name, t0->encoding);
    std::sort(codes.begin(), codes.end(), [](const mc::CodeCut& a, const mc::CodeCut& b) {
      return a.length != b.length ? a.length < b.length : a.code < b.code;
    });
    for (const auto& cut : codes) line(cut.code, cut.length, std::to_string(mc::lookup_cid_any_length(t0->encoding, cut.code)).c_str());
    return 0;
  }
  auto desc = descriptor_of(dict);
  auto widths = mi::read_simple_widths(dict, desc ? &*desc : nullptr);
  for (unsigned code = 0; code < 256; ++code) {
    const bool has_width = !widths.widths.empty() && widths.widths[code];
    const std::uint32_t gid = mi::font_glyph_id(f, code);
    const auto name = loaded_glyph_name(f, gid, code);
    const auto uni = mi::glyph_unicode(f, gid, code);
    // Codes with a width, a glyph name or Unicode are shown.
    if (!has_width && !uni && (!name || name == ".notdef")) continue;
    line(code, 1, "-");
  }
  return 0;
}

int show_font(const ms::SyntaxObject& target, bool glyphs, const ms::SyntaxPage* page = nullptr,
              std::string_view font_name = {}) {
  Program program;
  std::optional<ms::SyntaxDict> font;
  if (auto* s = target.get_if<ms::SyntaxStream>(); s && !s->dict().contains_key("Type")) {
    program = open_stream(*s, "");
  } else if (auto d = as_dict(target)) {
    auto type = d->get<ms::SyntaxName>("Type");
    if (!glyphs && !(type && type->str() == "FontDescriptor")) return show_loaded_font(*d, page, font_name);
    if (type && type->str() == "FontDescriptor") {
      program = open_descriptor(*d);
    } else {
      font = *d;
      if (auto desc = descriptor_of(*d)) program = open_descriptor(*desc);
    }
  } else {
    std::fputs("font_probe: the object is not a font, a font descriptor or a font program\n", stderr);
    return 1;
  }
  int wmode = 0;
  std::optional<mc::CMap> encoding_cmap;
  if (font) {
    auto sub = font->get<ms::SyntaxName>("Subtype");
    if (sub && sub->str() == "Type0") {
      if (auto name = font->get<ms::SyntaxName>("Encoding")) {
        if (name->str() == "Identity-V") wmode = 1;
        else if (name->str() != "Identity-H")
          if (auto bytes = mc::predefined_cmap(mc::cmap_name_from_bytes(name->bytes())))
            encoding_cmap = mc::parse_cmap(bytes->view(), mc::default_cmap_resolver(), 0);
      } else if (auto stream = font->get<ms::SyntaxStream>("Encoding")) {
        encoding_cmap = mi::read_cmap_stream(*stream, mc::default_cmap_resolver());
      }
      if (encoding_cmap && encoding_cmap->writing_mode == mc::WritingMode::Vertical) wmode = 1;
    }
  }
  std::printf("program=%s glyphs=%u upem=%u tricky=%d wmode=%d\n", program.kind.c_str(), program.glyphs(),
              program.upem(), program.sfnt && program.sfnt->tricky() ? 1 : 0, wmode);

  if (glyphs) {
    for (std::uint32_t gid = 0; gid < program.glyphs(); ++gid) {
      auto name = program.name(gid);
      auto adv = program.advance(gid);
      std::printf("gid=%u name=%s adv=%s box=%s\n", gid, name ? name->c_str() : "-", adv ? num(*adv).c_str() : "-",
                  box_text(program.outline(gid)).c_str());
    }
    return 0;
  }
  if (!font) return 0;
  auto sub = font->get<ms::SyntaxName>("Subtype");
  if (sub && sub->str() == "Type0") {
    // The codes the page shows, cut by the encoding CMap.
    if (!page) return 0;
    std::optional<mc::CMap> cmap = encoding_cmap;
    if (!cmap) {
      auto name = font->get<ms::SyntaxName>("Encoding");
      if (!name || (name->str() != "Identity-H" && name->str() != "Identity-V")) return 0;
      cmap = mc::identity_cmap(wmode ? mc::WritingMode::Vertical : mc::WritingMode::Horizontal, name->bytes());
    }
    std::optional<ms::SyntaxDict> cid_font;
    if (auto descendants = font->get<ms::SyntaxArray>("DescendantFonts")) {
      auto it = descendants->iter();
      cid_font = it.next<ms::SyntaxDict>();
    }
    auto to_unicode = mi::read_to_unicode(*font, mc::default_cmap_resolver());
    std::optional<ms::SyntaxStream> cid_to_gid;
    bool type2 = false;
    if (cid_font) {
      auto cs = cid_font->get<ms::SyntaxName>("Subtype");
      type2 = cs && cs->str() == "CIDFontType2";
      cid_to_gid = cid_font->get<ms::SyntaxStream>("CIDToGIDMap");
    }
    std::optional<support::Bytes> map_bytes;
    if (cid_to_gid) {
      if (auto d = ms::maldrin_stream_decoded_data(*cid_to_gid)) map_bytes = std::move(*d);
    }
    auto codes = shown_codes(*page, font_name, *cmap);
    std::sort(codes.begin(), codes.end(), [](const mc::CodeCut& a, const mc::CodeCut& b) {
      return a.length != b.length ? a.length < b.length : a.code < b.code;
    });
    for (const auto& cut : codes) {
      std::optional<std::uint32_t> cid;
      for (std::uint8_t len = 1; len <= 4 && !cid; ++len) cid = mc::lookup_cid(*cmap, cut.code, len);
      std::uint32_t c = cid.value_or(0);
      std::optional<std::uint32_t> gid;
      if (program.cff && program.cff->cid_keyed()) gid = program.cff->glyph_for_cid(c);
      else if (type2 && map_bytes) {
        if (2 * std::size_t(c) + 1 < map_bytes->size()) gid = (*map_bytes)[2 * c] << 8 | (*map_bytes)[2 * c + 1];
      } else if (program.kind != "none") gid = c;
      std::optional<std::string> name;
      if (gid) name = program.name(*gid);
      std::optional<mc::UnicodeMapping> uni;
      if (to_unicode) uni = mc::lookup_unicode(*to_unicode, cut.code, true);
      char code_hex[16];
      std::snprintf(code_hex, sizeof code_hex, "%0*X", 2 * cut.length, cut.code);
      std::printf("code=%s cid=%u gid=%s name=%s adv=%s box=%s uni=%s\n", code_hex, c,
                  gid ? std::to_string(*gid).c_str() : "-", name ? name->c_str() : "-",
                  cid_font ? num(cid_width(*cid_font, c)).c_str() : "-",
                  gid ? box_text(program.outline(*gid)).c_str() : "-", uni_text(uni).c_str());
    }
    return 0;
  }

  // Simple fonts: every code with a width or a glyph name.
  auto desc = descriptor_of(*font);
  auto widths = mi::read_simple_widths(*font, desc ? &*desc : nullptr);
  auto encoding = mi::read_simple_encoding(*font);
  auto to_unicode = mi::read_to_unicode(*font, mc::default_cmap_resolver());
  bool by_name = program.cff || program.type1;
  for (unsigned code = 0; code < 256; ++code) {
    std::optional<std::string_view> name;
    if (program.cff) name = mi::cff_font_glyph_name(encoding, *program.cff, static_cast<std::uint8_t>(code));
    else if (program.type1) name = mi::type1_glyph_name(encoding, program.type1.get(), static_cast<std::uint8_t>(code));
    else name = mi::simple_font_glyph_name(encoding, static_cast<std::uint8_t>(code), std::nullopt);
    bool has_width = !widths.widths.empty() && widths.widths[code];
    std::optional<mc::UnicodeMapping> uni;
    if (to_unicode) uni = mc::lookup_unicode(*to_unicode, code, true);
    // Codes with a width, a glyph name or a ToUnicode mapping are shown.
    if (!has_width && !uni && (!name || name == ".notdef")) continue;
    std::optional<std::uint32_t> gid;
    if (by_name && name) gid = program.by_name(*name);
    if (!uni && name) {
      auto t = mi::unicode_from_glyph_name(*name);
      if (auto* c = std::get_if<char32_t>(&t)) uni = mc::UnicodeMapping(*c);
      else if (auto* s = std::get_if<std::u32string>(&t)) uni = mc::UnicodeMapping(*s);
    }
    std::string adv = has_width ? num(*widths.widths[code]) : (!widths.widths.empty() ? num(widths.missing_width) : "-");
    std::printf("code=%02X cid=- gid=%s name=%s adv=%s box=%s uni=%s\n", code, gid ? std::to_string(*gid).c_str() : "-",
                name ? std::string(*name).c_str() : "-", adv.c_str(),
                gid ? box_text(program.outline(*gid)).c_str() : "-", uni_text(uni).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0].starts_with("--")) return usage();
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "font_probe: cannot read %s\n", args[0].c_str());
    return 1;
  }
  try {
    support::SharedBytes file(support::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    const auto state = std::make_shared<ms::SyntaxFileState>(file);
    std::optional<ms::SyntaxDocument> document;
    if (auto loaded = ms::maldrin_load_document(file, {}, state)) document = loaded->document;
    if (!document || ms::maldrin_has_late_objects(file.view()))
      if (auto rebuilt = ms::maldrin_load_by_repair(file, {}, state)) document = std::move(*rebuilt);
    if (!document) {
      std::fprintf(stderr, "font_probe: cannot load %s\n", args[0].c_str());
      return 1;
    }
    auto list = ms::maldrin_page_list(*document);
    if (flag(args, "--list")) {
      Lister lister;
      if (list)
        for (const auto& page : list->pages) {
          for (const ms::SyntaxResources* r = page.resources.get(); r; r = r->parent.get()) {
            if (r->font) lister.font_dict(*r->font, 0);
            if (r->x_object)
              for (const auto& e : r->x_object->entries()) {
                auto key = std::string(ms::as_string_view(e.key));
                auto raw = r->x_object->get_unresolved<ms::SyntaxStream>(key);
                if (raw.is_reference() && !lister.seen_streams.insert(raw.reference().number).second) continue;
                if (auto s = r->x_object->get<ms::SyntaxStream>(key)) lister.form_stream(*s, 0);
              }
          }
          lister.annotations(page.dict);
        }
      for (const auto& row : lister.rows)
        std::printf("obj=%u name=%s type=%s emb=%s uni=%s\n", row.obj, row.name.c_str(), row.type.c_str(),
                    row.emb ? "yes" : "no", row.uni ? "yes" : "no");
      return 0;
    }
    bool glyphs = flag(args, "--glyphs");
    if (const auto* object = option(args, "--object")) {
      std::uint32_t n = static_cast<std::uint32_t>(std::stoul(*object));
      auto r = ms::resolve_object<ms::SyntaxObject>(document->context(), ms::SyntaxObjRef{n, 0});
      if (!r.is_value()) {
        std::fprintf(stderr, "font_probe: no object %u\n", n);
        return 1;
      }
      return show_font(r.value(), glyphs);
    }
    const auto* page_arg = option(args, "--page");
    const auto* font_arg = option(args, "--font");
    if (!page_arg || !font_arg) return usage();
    std::size_t page = std::stoul(*page_arg);
    if (!list || page < 1 || page > list->pages.size()) {
      std::fprintf(stderr, "font_probe: no page %zu\n", page);
      return 1;
    }
    for (const ms::SyntaxResources* r = list->pages[page - 1].resources.get(); r; r = r->parent.get()) {
      if (!r->font) continue;
      if (auto font = r->font->get<ms::SyntaxDict>(*font_arg))
        return show_font(ms::SyntaxObject(*font), glyphs, &list->pages[page - 1], *font_arg);
    }
    std::fprintf(stderr, "font_probe: page %zu has no font %s\n", page, font_arg->c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "font_probe: %s\n", e.what());
    return 1;
  }
}
