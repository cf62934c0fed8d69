#include "maldrin_interpret/text_operators.hpp"

#include <mutex>
#include <thread>

#include "maldrin_cmap/predefined.hpp"
#include "maldrin_interpret/font/font_dict.hpp"
#include "maldrin_interpret/interpret.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

using bezier::Affine;

float f32(const TypedOperation& op, std::size_t i) { return static_cast<float>(op.number(i)); }

void next_line(GraphicsState& s, double tx, double ty) {
  s.text_line_matrix = s.text_line_matrix * Affine::translate(tx, ty);
  s.text_matrix = s.text_line_matrix;
}

FontSlot slot_of(const FontChoice& choice) {
  FontSlot slot;
  if (choice.font) slot.font = std::make_shared<const InterpreterFont>(*choice.font);
  slot.substitute = choice.kind == FontChoice::Kind::Fallback;
  return slot;
}

// What the codes of strings a substitute does not draw read as: the failed
// dictionary's own encoding, WinAnsiEncoding where it gives no base.
std::shared_ptr<const SimpleEncoding> failed_encoding_of(const maldrin_syntax::SyntaxDict* font) {
  static const std::shared_ptr<const SimpleEncoding> win_ansi = [] {
    auto e = std::make_shared<SimpleEncoding>();
    e->base_encoding = BaseEncoding::WinAnsi;
    return e;
  }();
  if (!font) return win_ansi;
  const std::optional<maldrin_syntax::SyntaxName> subtype = font->get<maldrin_syntax::SyntaxName>("Subtype");
  if (subtype && subtype->str() == "Type0") return nullptr;
  SimpleEncoding e = read_simple_encoding(*font);
  if (e.base_encoding == BaseEncoding::BuiltIn) e.base_encoding = BaseEncoding::WinAnsi;
  if (e.base_encoding == BaseEncoding::WinAnsi && e.differences.empty()) return win_ansi;
  return std::make_shared<const SimpleEncoding>(std::move(e));
}

FontSlot fallback_slot(InterpreterContext& context) {
  FontSlot slot;
  if (auto f = fallback_font(context_fonts(context), font_load_settings(context).font_resolver)) {
    slot.font = std::make_shared<const InterpreterFont>(*f);
    slot.substitute = true;
    slot.failed_font_encoding = failed_encoding_of(nullptr);
  }
  return slot;
}

}  // namespace

FontLoadCache& context_fonts(InterpreterContext& context) {
  // Loaded fonts live with the document's cache, one set per thread: a font
  // record and its caches are used by the thread that loaded it only.
  FontCache& fonts = *context.cache().fonts();
  std::lock_guard lock(fonts.mutex);
  std::shared_ptr<FontLoadCache>& mine = fonts.by_thread[std::this_thread::get_id()];
  if (!mine) mine = std::make_shared<FontLoadCache>();
  return *mine;
}

FontLoadSettings font_load_settings(const InterpreterContext& context) {
  FontLoadSettings s;
  const InterpreterSettings& settings = context.settings();
  s.font_resolver = settings.font_resolver ? settings.font_resolver : default_font_resolver();
  s.cmap_resolver = settings.cmap_resolver ? settings.cmap_resolver : maldrin_cmap::default_cmap_resolver();
  s.warn = [sink = settings.warning_sink](std::uint8_t w) {
    if (sink && *sink) (*sink)(static_cast<InterpreterWarning>(w));
  };
  return s;
}

void select_font(InterpreterContext& context, const maldrin_syntax::SharedResources& resources, std::string_view name) {
  std::optional<maldrin_syntax::SyntaxDict> dict;
  if (resources) dict = maldrin_syntax::maldrin_resources_font(*resources, name);
  if (!dict || dict->empty()) {
    context.state().font = fallback_slot(context);
    return;
  }
  select_font_dict(context, *dict);
}

void select_font_dict(InterpreterContext& context, const maldrin_syntax::SyntaxDict& font) {
  const FontChoice choice = load_font(context_fonts(context), font_load_settings(context), font);
  FontSlot slot = slot_of(choice);
  if (slot.substitute && slot.font) slot.failed_font_encoding = failed_encoding_of(&font);
  context.state().font = std::move(slot);
}

void ensure_font(InterpreterContext& context) {
  if (context.state().font.empty()) context.state().font = fallback_slot(context);
}

InterpreterFont outline_glyph_font(const TextGlyph::Outline& glyph) {
  InterpreterFont f;
  std::visit([&f](const auto& body) { f.body = body; }, glyph.font);
  return f;
}

OutlinePath text_glyph_outline(const TextGlyph& glyph) {
  const auto* outline = std::get_if<TextGlyph::Outline>(&glyph.glyph);
  if (!outline) return {};
  return glyph_outline(outline_glyph_font(*outline), outline->glyph_id, outline->code);
}

std::optional<maldrin_cmap::UnicodeMapping> text_glyph_unicode(const TextGlyph& glyph) {
  if (glyph.failed_font_encoding) {
    const std::uint32_t code = std::holds_alternative<TextGlyph::Outline>(glyph.glyph)
                                   ? std::get<TextGlyph::Outline>(glyph.glyph).code
                                   : 0;
    return type3_code_unicode(nullptr, *glyph.failed_font_encoding, code, [] { return false; });
  }
  if (const auto* outline = std::get_if<TextGlyph::Outline>(&glyph.glyph))
    return glyph_unicode(outline_glyph_font(*outline), outline->glyph_id, outline->code);
  const Type3GlyphContext& t3 = *std::get<TextGlyph::Type3>(glyph.glyph).context;
  InterpreterFont f;
  f.body = t3.font;
  return glyph_unicode(f, t3.glyph_id, t3.code);
}

namespace {

InterpreterFont glyph_font(const TextGlyph& glyph, std::uint32_t& gid, std::uint32_t& code) {
  if (const auto* outline = std::get_if<TextGlyph::Outline>(&glyph.glyph)) {
    gid = outline->glyph_id;
    code = outline->code;
    return outline_glyph_font(*outline);
  }
  const Type3GlyphContext& t3 = *std::get<TextGlyph::Type3>(glyph.glyph).context;
  gid = t3.glyph_id;
  code = t3.code;
  InterpreterFont f;
  f.body = t3.font;
  return f;
}

}  // namespace

std::optional<std::string> text_glyph_name(const TextGlyph& glyph) {
  std::uint32_t gid = 0, code = 0;
  const InterpreterFont f = glyph_font(glyph, gid, code);
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  std::optional<std::string_view> name;
  switch (f.kind()) {
    case InterpreterFont::Kind::Type1: name = type1_font_code_name(*f.type1(), low); break;
    case InterpreterFont::Kind::TrueType:
      name = f.truetype()->substitute ? f.truetype()->substitute->glyph_name(low) : truetype_glyph_name(*f.truetype(), low);
      break;
    case InterpreterFont::Kind::Type0: {
      const FontProgram& p = f.type0()->program;
      if (p.cff && !p.cff->cid_keyed()) name = p.cff->glyph_name(gid);
      if (p.type1) name = p.type1->glyph_name(gid);
      break;
    }
    case InterpreterFont::Kind::Type3: name = f.type3()->code_glyph_name(low); break;
  }
  if (!name) return std::nullopt;
  return std::string(*name);
}

float text_glyph_advance(const TextGlyph& glyph) {
  std::uint32_t gid = 0, code = 0;
  const InterpreterFont f = glyph_font(glyph, gid, code);
  const auto low = static_cast<std::uint8_t>(code & 0xFF);
  switch (f.kind()) {
    case InterpreterFont::Kind::Type1: return type1_advance_width(*f.type1(), low).value_or(0);
    case InterpreterFont::Kind::TrueType: return font_advance_width(*f.truetype(), low);
    case InterpreterFont::Kind::Type0: {
      const auto [w0, w1] = type0_advance(*f.type0(), code);
      return f.type0()->horizontal ? w0 : w1;
    }
    case InterpreterFont::Kind::Type3: return type3_advance_width(*f.type3(), low);
  }
  return 0;
}

void add_glyph_to_text_clip(InterpreterContext& context, const TextGlyph& glyph) {
  if (!std::holds_alternative<TextGlyph::Outline>(glyph.glyph)) return;
  const OutlinePath outline = text_glyph_outline(glyph);
  const bool has_segment = std::any_of(outline.begin(), outline.end(), [](const OutlineElement& el) {
    return el.verb != PathVerb::MoveTo && el.verb != PathVerb::ClosePath;
  });
  if (!has_segment) return;
  const Affine& m = glyph.transform;
  std::vector<bezier::PathEl>& clip = context.state().text_clip_path;
  clip.reserve(clip.size() + outline.size());
  for (const OutlineElement& el : outline) {
    auto p = [&](int i) { return m.apply({el.points[static_cast<std::size_t>(i)].x, el.points[static_cast<std::size_t>(i)].y}); };
    switch (el.verb) {
      case PathVerb::MoveTo: clip.push_back(bezier::PathEl::move_to(p(0))); break;
      case PathVerb::LineTo: clip.push_back(bezier::PathEl::line_to(p(0))); break;
      case PathVerb::QuadTo: clip.push_back(bezier::PathEl::quad_to(p(0), p(1))); break;
      case PathVerb::CurveTo: clip.push_back(bezier::PathEl::curve_to(p(0), p(1), p(2))); break;
      case PathVerb::ClosePath: clip.push_back(bezier::PathEl::close()); break;
    }
  }
}

TextGlyph text_glyph(const InterpreterContext& context, const InterpreterFont& font, std::uint32_t glyph_id,
                     std::uint32_t code, const maldrin_syntax::SharedResources& resources, double dx, double dy) {
  const bezier::Affine transform = glyph_transform(context.state(), dx, dy);
  switch (font.kind()) {
    case InterpreterFont::Kind::Type1:
      return TextGlyph{.glyph = TextGlyph::Outline{std::get<0>(font.body), glyph_id, code}, .transform = transform, .render_mode = 0, .code_length = 1, .failed_font_encoding = nullptr};
    case InterpreterFont::Kind::TrueType:
      return TextGlyph{.glyph = TextGlyph::Outline{std::get<1>(font.body), glyph_id, code}, .transform = transform, .render_mode = 0, .code_length = 1, .failed_font_encoding = nullptr};
    case InterpreterFont::Kind::Type0:
      return TextGlyph{.glyph = TextGlyph::Outline{std::get<2>(font.body), glyph_id, code}, .transform = transform, .render_mode = 0, .code_length = 1, .failed_font_encoding = nullptr};
    case InterpreterFont::Kind::Type3: break;
  }
  auto t3 = std::make_shared<Type3GlyphContext>();
  t3->font = std::get<3>(font.body);
  t3->glyph_id = glyph_id;
  t3->code = code;
  t3->state = context.state().clone();
  t3->resources = resources;
  t3->cache = context.cache();
  t3->document = context.document();
  t3->settings = context.settings();
  t3->depth = context.form_depth + 1;
  return TextGlyph{.glyph = TextGlyph::Type3{std::move(t3)}, .transform = transform, .render_mode = 0, .code_length = 1, .failed_font_encoding = nullptr};
}

bool apply_text_operator(InterpreterContext& context, const TypedOperation& op) {
  GraphicsState& s = context.state();
  switch (*op.op) {
    case ContentOperator::BT:
      s.text_matrix = Affine::identity();
      s.text_line_matrix = Affine::identity();
      return true;
    case ContentOperator::Tc: s.char_spacing = f32(op, 0); return true;
    case ContentOperator::Tw: s.word_spacing = f32(op, 0); return true;
    case ContentOperator::Tz: s.horizontal_scaling = f32(op, 0); return true;
    case ContentOperator::TL: s.leading = f32(op, 0); return true;
    case ContentOperator::Ts: s.rise = f32(op, 0); return true;
    case ContentOperator::Tr: {
      const std::int64_t mode = operand_integer(op.numbers[0]);
      s.render_mode = mode >= 0 && mode <= 7 ? static_cast<std::uint8_t>(mode) : 0;
      return true;
    }
    case ContentOperator::Td: next_line(s, op.number(0), op.number(1)); return true;
    case ContentOperator::TD:
      s.leading = -f32(op, 1);
      next_line(s, op.number(0), op.number(1));
      return true;
    case ContentOperator::T_star: next_line(s, 0, -static_cast<double>(s.leading)); return true;
    case ContentOperator::Tm:
      s.text_matrix = s.text_line_matrix =
          Affine{op.number(0), op.number(1), op.number(2), op.number(3), op.number(4), op.number(5)};
      return true;
    default: return false;
  }
}

}  // namespace sarnitex::maldrin_interpret
