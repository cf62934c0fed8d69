#pragma once
// Page text for pdfprobe's search modes: one page through the page text
// run over the renderer's syntax layer.
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"
#include "text/page_text_run.hpp"
#include "text/page_text.hpp"

namespace sarnitex::probe {

// One page's text through the page text run (no exclusions), with the
// document's fonts and resources loaded through `cache`; a failure of the
// run is thrown as its sentence.
inline text::PageText page_text(const maldrin_syntax::SyntaxDocument& document,
                                const maldrin_syntax::SyntaxPage& page,
                                const std::shared_ptr<const maldrin_interpret::OptionalContent>&,
                                const maldrin_interpret::InterpreterCache& cache) {
  maldrin::PageInterpreterSettings settings;
  auto text = text::extract_page_text(document, std::span<const maldrin_syntax::SyntaxPage>(&page, 1), 0, settings,
                                      cache, {});
  if (!text) throw std::runtime_error(text.error());
  return std::move(*text);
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
