#pragma once
// Page text for pdfprobe's text modes: one page run on the text-extraction
// device over the renderer's syntax layer, each glyph recorded and the
// page's text assembled in reading order.
#include <memory>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "text/glyph_recorder.hpp"
#include "text/page_text.hpp"

namespace sarnitex::probe {

inline bezier::Affine page_transform(const maldrin_syntax::SyntaxRect& box, maldrin_syntax::PageRotation rotation,
                                     double s) {
  switch (rotation) {
    case maldrin_syntax::PageRotation::None: return {s, 0, 0, -s, -s * box.x0, s * box.y1};
    case maldrin_syntax::PageRotation::Rotate90: return {0, s, s, 0, -s * box.y0, -s * box.x0};
    case maldrin_syntax::PageRotation::Rotate180: return {-s, 0, 0, s, s * box.x1, -s * box.y0};
    case maldrin_syntax::PageRotation::Rotate270: return {0, -s, -s, 0, s * box.y1, s * box.x1};
  }
  return {};
}

inline text::PageText page_text(const maldrin_syntax::SyntaxDocument& document,
                                const maldrin_syntax::SyntaxPage& page,
                                const std::shared_ptr<const maldrin_interpret::OptionalContent>& optional_content,
                                const maldrin_interpret::InterpreterCache& cache) {
  const double scale = page.user_unit > 0 ? page.user_unit : 1.0f;
  const maldrin_syntax::SyntaxRect& box = page.crop_box;
  const bool turned = page.rotation == maldrin_syntax::PageRotation::Rotate90 ||
                      page.rotation == maldrin_syntax::PageRotation::Rotate270;
  const double w = scale * (turned ? box.y1 - box.y0 : box.x1 - box.x0);
  const double h = scale * (turned ? box.x1 - box.x0 : box.y1 - box.y0);
  text::GlyphRecorder recorder({0, 0, w, h});
  maldrin_interpret::InterpreterContext context = maldrin_interpret::InterpreterContext::create(
      page_transform(box, page.rotation, scale), {0, 0, w, h}, cache, document.data(), {});
  context.optional_content = optional_content;
  maldrin_syntax::PageContentReader content = maldrin_syntax::maldrin_page_content_data(page.dict);
  maldrin_interpret::TextDevice device(recorder, {0, 0, w, h});
  maldrin_interpret::interpret(content, page.resources, context, device);
  while (context.save_depth() > 1) context.restore_state(device);
  device.close_span();
  return text::assemble_page_text(std::move(recorder.glyphs()), static_cast<float>(w), static_cast<float>(h));
}

}  // namespace sarnitex::probe
