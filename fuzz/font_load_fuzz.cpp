// A font dictionary and a font program from arbitrary bytes, loaded as text
// showing loads it, then every code walked through glyph access (glyph ids,
// origins, advances, outlines and Unicode), and a page showing text in the
// font in every render mode run on a device that runs Type 3 glyphs and on
// the text-extraction device.
//
// Input: the first byte picks the descriptor's program key; the bytes up
// to the first "\n%%\n" are the font dictionary (object 1); the rest is the
// program stream (object 3). Object 2 is a descriptor pointing at it, object
// 4 a CIDFont using it, object 5 a small CMap stream; the dictionary may
// reference any of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "maldrin_cmap/predefined.hpp"
#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/font/type3_glyph.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_interpret/font/glyph_access.hpp"
#include "maldrin_interpret/graphics_state.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace ms = sarnitex::maldrin_syntax;
namespace mi = sarnitex::maldrin_interpret;

namespace {

std::string stream(const std::string& entries, std::string_view data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
         "\nendstream";
}

void walk(const mi::InterpreterFont& font, std::string_view text) {
  mi::GraphicsState state;
  state.font_size = 12;
  for (std::size_t pos = 0; pos < text.size();) {
    const mi::CodeAndLength c = mi::next_code(font, text, pos);
    const std::uint32_t gid = mi::font_glyph_id(font, c.code);
    (void)mi::vertical_origin(font, c.code);
    (void)mi::vertical_glyph_width(font, c.code);
    (void)mi::glyph_transform(state, 0, 0);
    (void)mi::glyph_outline(font, gid, c.code);
    (void)mi::glyph_unicode(font, gid, c.code);
    mi::apply_glyph_advance(state, &font, c.code, c.length);
    pos += c.length;
  }
}

// A device that draws nothing but runs Type 3 glyph procedures, as the
// raster device does.
struct GlyphRunner : mi::NullDevice {
  void draw_glyph(const mi::TextGlyph& glyph, const sarnitex::bezier::Affine& ctm, const sarnitex::bezier::Affine& transform,
                  const mi::Paint& paint, const mi::DrawMode&) {
    (void)mi::text_glyph_outline(glyph);
    (void)mi::text_glyph_unicode(glyph);
    mi::run_type3_glyph(glyph, ctm, transform, paint, *this);
  }
};

// The font shown in every render mode, horizontally and vertically placed.
void show_page(const ms::SyntaxDocument& document) {
  auto resources_dict = ms::resolve_object<ms::SyntaxDict>(document.context(), ms::SyntaxObjRef{6, 0});
  if (!resources_dict.is_value()) return;
  const ms::SharedResources resources = ms::maldrin_page_resources(resources_dict.value(), nullptr, document.context());
  mi::InterpreterSettings settings;
  mi::InterpreterContext context = mi::InterpreterContext::create(sarnitex::bezier::Affine::identity(), {0, 0, 612, 792},
                                                                  mi::new_interpreter_cache(), nullptr, settings);
  static const std::string content =
      "BT /F 12 Tf 10 700 Td (AB\\000\\377 a) Tj 1 Tr [(ab) -500 <0001ff20>] TJ 2 Tr 0.5 g (xyz) ' 3 Tr (q) Tj "
      "4 Tr (Hi) Tj 5 Tr (Hi) Tj 6 Tr (Hi) Tj 7 Tr 50 Tz 2 Ts 3 Tc 4 Tw (A B) Tj ET /G gs BT (A) Tj ET";
  sarnitex::maldrin_syntax::ContentLexer lexer(sarnitex::support::as_bytes(content), true);
  GlyphRunner device;
  mi::interpret(lexer, resources, context, device);

  // The same page on the text-extraction device, inside replacement text.
  struct Sink : mi::TextSink {
    std::size_t chars = 0;
    void glyph(const mi::TextDeviceGlyph& g) override {
      if (g.unicode) ++chars;
      (void)mi::text_glyph_name(g.glyph);
    }
  } sink;
  mi::InterpreterContext text_context = mi::InterpreterContext::create(
      sarnitex::bezier::Affine::identity(), {0, 0, 612, 792}, mi::new_interpreter_cache(), nullptr, settings);
  const std::string text_content = "/Span << /ActualText <FEFF00410042> /MCID 1 >> BDC " + content + " EMC";
  sarnitex::maldrin_syntax::ContentLexer text_lexer(sarnitex::support::as_bytes(text_content), true);
  mi::TextDevice text_device(sink, {0, 0, 612, 792});
  mi::interpret(text_lexer, resources, text_context, text_device);
  text_device.close_span();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const kKeys[] = {"FontFile", "FontFile2", "FontFile3"};
  const char* key = kKeys[data[0] % 3];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = input.find("\n%%\n");
  const std::string_view dict = input.substr(0, cut);
  const std::string_view program = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 4);

  std::string bytes = "%PDF-1.7\n";
  ms::SyntaxXrefMap entries;
  auto add = [&](std::uint32_t n, const std::string& body) {
    entries[{n, 0}] = ms::SyntaxXrefEntry::in_file(bytes.size());
    bytes += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, std::string(dict));
  add(2, std::string("<< /Flags 32 /") + key + " 3 0 R >>");
  add(3, stream("", program));
  add(4, "<< /Subtype /CIDFontType2 /FontDescriptor 2 0 R /W [1 [500 600] 3 9 700] /W2 [1 1 -1000 500 880] >>");
  add(5, stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 2 begincodespacerange <00> <7F> "
                    "<8000> <FFFF> endcodespacerange 2 begincidrange <20> <7F> 1 <8000> <80FF> 100 endcidrange "
                    "endcmap end end"));
  add(6, "<< /Font << /F 1 0 R >> /ExtGState << /G << /Font [1 0 R 9] >> >> >>");
  const ms::SyntaxDocument document = ms::SyntaxDocument::from_table(
      sarnitex::support::SharedBytes(sarnitex::support::to_bytes(bytes)), entries, false);
  auto r = ms::resolve_object<ms::SyntaxDict>(document.context(), ms::SyntaxObjRef{1, 0});
  if (!r.is_value()) return 0;

  mi::interpreter_thread_state() = mi::InterpreterThreadState();
  mi::FontLoadCache cache;
  mi::FontLoadSettings settings;
  settings.font_resolver = mi::default_font_resolver();
  settings.cmap_resolver = sarnitex::maldrin_cmap::default_cmap_resolver();
  settings.warn = [](std::uint8_t) {};
  const mi::FontChoice choice = mi::load_font(cache, settings, r.value());
  if (!choice.font) return 0;
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  walk(*choice.font, all);
  walk(*choice.font, std::string("\x80\x01\x80\xff\x20\x00\x00\x03\xff\xff\xff\xff", 12));
  if (const mi::Type3Font* t3 = choice.font->type3()) {
    std::pair<std::uint64_t, std::uint64_t> counter{0, 0};
    for (const auto& [name, proc] : t3->char_procs) (void)mi::type3_glyph_procedure(*t3, name, proc, &counter);
  }
  show_page(document);
  return 0;
}
