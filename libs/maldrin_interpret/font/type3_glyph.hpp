#pragma once
// Drawing a Type 3 glyph: its glyph procedure run in a context of its own
// under the font matrix, the glyph transform and the CTM, on the device
// itself (a procedure that starts with d0 sets its own colours) or through
// a device that paints everything with the text's paint.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "maldrin_interpret/fixed_paint.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/text_operators.hpp"

namespace sarnitex::maldrin_interpret {

inline constexpr std::uint32_t kMaxType3Depth = 16;

// The procedure's initial matrix: the font matrix, then the glyph
// transform, then the CTM, with the linear part scaled back by 1000 (the
// glyph transform carries the 1/1000 of outline glyphs).
inline bezier::Affine type3_glyph_matrix(const FontMatrix& f, const bezier::Affine& glyph_transform,
                                         const bezier::Affine& ctm) {
  const bezier::Affine font{f[0], f[1], f[2], f[3], f[4], f[5]};
  bezier::Affine m = ctm * glyph_transform * font;
  m.a *= 1000;
  m.b *= 1000;
  m.c *= 1000;
  m.d *= 1000;
  return m;
}

template <InterpreterDevice Device>
void run_type3_glyph(const TextGlyph& glyph, const bezier::Affine& ctm, const bezier::Affine& glyph_transform,
                     const Paint& paint, Device& device) {
  const auto* type3 = std::get_if<TextGlyph::Type3>(&glyph.glyph);
  if (!type3 || !type3->context) return;
  const Type3GlyphContext& g = *type3->context;
  if (g.depth > kMaxType3Depth) return;
  InterpreterThreadState& thread = interpreter_thread_state();
  if (g.depth >= 2) {
    if (thread.nested_run_count >= kMaxNestedRuns) {
      thread.limit_reached = true;
      return;
    }
    ++thread.nested_run_count;
  }
  const Type3Font& font = *g.font;
  const std::optional<std::string> name = font.glyph_names.glyph_name(g.glyph_id);
  if (!name) return;
  const auto proc = font.char_procs.find(*name);
  if (proc == font.char_procs.end()) return;
  const std::shared_ptr<const support::Bytes> bytes = type3_glyph_procedure(font, *name, proc->second, g.cache.cell().get());
  if (!bytes) return;
  struct GiveBack {
    std::uint64_t size;
    ~GiveBack() {
      InterpreterThreadState& t = interpreter_thread_state();
      t.content_budget = std::min(kDecodedContentBudget, t.content_budget + size);
    }
  } give_back{bytes->size()};

  const bezier::Affine m = type3_glyph_matrix(font.font_matrix, glyph_transform, ctm);
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  const auto& b = font.font_bbox;
  for (const bezier::Point corner : {bezier::Point{b[0], b[1]}, bezier::Point{b[2], b[1]}, bezier::Point{b[0], b[3]},
                                     bezier::Point{b[2], b[3]}}) {
    const bezier::Point p = m.apply(corner);
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  GraphicsState state = g.state.clone();
  state.ctm = m;
  state.text_clip_path.clear();
  state.clip_kinds.clear();
  InterpreterContext context = InterpreterContext::with_state(m, bezier::Rect{x0, y0, x1, y1}, g.cache, g.document,
                                                              g.settings, std::move(state), g.depth);

  // Resources: the procedure's own over the font's over those where the
  // text was shown.
  maldrin_syntax::SharedResources resources = g.resources;
  if (auto font_resources = font.font_dict.get<maldrin_syntax::SyntaxDict>("Resources"))
    resources = maldrin_syntax::maldrin_page_resources(*font_resources, resources, font.font_dict.context());
  if (auto own = proc->second.dict().get<maldrin_syntax::SyntaxDict>("Resources"))
    resources = maldrin_syntax::maldrin_page_resources(*own, resources, proc->second.dict().context());

  maldrin_syntax::ContentLexer lexer(*bytes, true);
  if (glyph_procedure_is_coloured(*bytes)) {
    run_nested_content(lexer, resources, context, device);
  } else {
    Type3GlyphDevice<Device> fixed(device, paint);
    run_nested_content(lexer, resources, context, fixed);
  }
}

}  // namespace sarnitex::maldrin_interpret
