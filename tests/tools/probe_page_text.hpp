#pragma once
// Page text for pdfprobe's text modes: one page run on the text-extraction
// device over the renderer's syntax layer, each glyph recorded and the
// page's text assembled in reading order.
#include <memory>
#include <optional>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"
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

// A document opened for its page text: its pages, the optional-content
// state its catalog sets and one interpreter cache for all its pages.
struct PageTextDocument {
  std::shared_ptr<maldrin_syntax::SyntaxFileState> state;
  maldrin_syntax::SyntaxPageList pages;
  std::shared_ptr<const maldrin_interpret::OptionalContent> optional_content;
  maldrin_interpret::InterpreterCache cache;
};

// Loads the document, rebuilt by scanning when its cross-reference data
// fails or objects stand after it; nothing when no page list comes out.
inline std::optional<PageTextDocument> open_page_text_document(const support::SharedBytes& file,
                                                               support::ByteView password) {
  namespace ms = maldrin_syntax;
  namespace mi = maldrin_interpret;
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  if (auto loaded = ms::maldrin_load_document(file, password, state)) document = loaded->document;
  if (!document || ms::maldrin_has_late_objects(file.view()))
    if (auto rebuilt = ms::maldrin_load_by_repair(file, password, state)) document = std::move(*rebuilt);
  std::optional<ms::SyntaxPageList> pages;
  if (document) pages = ms::maldrin_page_list(*document);
  if (!pages) return std::nullopt;
  std::optional<ms::SyntaxDict> catalog;
  const ms::SyntaxDocumentFields& fields = pages->document.fields();
  if (fields.catalog.number != 0) {
    auto r = ms::resolve_object<ms::SyntaxDict>(pages->document.context(), fields.catalog);
    if (r.is_value()) catalog = r.value();
  }
  auto optional_content = std::make_shared<const mi::OptionalContent>(
      mi::OptionalContent::from_catalog(catalog ? &*catalog : nullptr, false, {}));
  return PageTextDocument{state, std::move(*pages), std::move(optional_content), mi::new_interpreter_cache()};
}

}  // namespace sarnitex::probe
