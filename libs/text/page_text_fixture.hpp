#pragma once
// One-page documents for the page text tests: content in Helvetica (/F1),
// a font whose codes A-Z read as Hebrew letters and a-z as Arabic letters
// (/F2, through its ToUnicode map), extra page entries and extra objects
// from number 10, run through the page text run.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "maldrin/render_page.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/pdf_builder.hpp"
#include "text/page_text.hpp"
#include "text/page_text_run.hpp"

namespace sarnitex::text::fixture {

struct PageSpec {
  std::string content;
  // Entries added to the page dictionary (/Annots, /Rotate, /CropBox ...).
  std::string page_entries{};
  // Objects 10, 11, ... in order.
  std::vector<std::string> objects{};
  std::string media_box = "[0 0 600 800]";
  // Entries added to the resources dictionary (/XObject ...).
  std::string resources{};
};

inline std::string stream_object(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline std::string pdf(const PageSpec& spec) {
  static const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def "
      "1 begincodespacerange <00> <FF> endcodespacerange "
      "2 beginbfrange <41> <5A> <05D0> <61> <7A> <0627> endbfrange "
      "2 beginbfrange <30> <39> <0030> <20> <20> <0020> endbfrange endcmap CMapName currentdict /CMap defineresource pop "
      "end end";
  testsupport::PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox " + spec.media_box + " " + spec.page_entries +
                  " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> " + spec.resources + " >> /Contents 4 0 R >>");
  b.object(4, stream_object("", spec.content));
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>");
  b.object(7, stream_object("", cmap));
  for (std::size_t i = 0; i < spec.objects.size(); ++i) b.object(10 + i, spec.objects[i]);
  b.xref_table("/Root 1 0 R");
  return b.str();
}

struct Opened {
  maldrin_syntax::SyntaxPageList pages;
  maldrin_interpret::InterpreterCache cache = maldrin_interpret::new_interpreter_cache();
};

inline std::optional<Opened> open(const std::string& bytes) {
  namespace ms = maldrin_syntax;
  const support::SharedBytes file(support::to_bytes(bytes));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  if (auto loaded = ms::maldrin_load_document(file, {}, state)) document = loaded->document;
  if (!document)
    if (auto rebuilt = ms::maldrin_load_by_repair(file, {}, state)) document = std::move(*rebuilt);
  if (!document) return std::nullopt;
  std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(*document);
  if (!pages) return std::nullopt;
  return Opened{std::move(*pages)};
}

inline std::expected<PageText, std::string> run(const PageSpec& spec, TextExclusions exclusions = {},
                                                const maldrin::PageInterpreterSettings& settings = {}) {
  const std::optional<Opened> opened = open(pdf(spec));
  if (!opened) return std::unexpected(std::string("fixture did not open"));
  return extract_page_text(opened->pages.document, opened->pages.pages, 0, settings, opened->cache,
                           std::move(exclusions));
}

// The page's text as the text command prints it.
inline std::string text_of(const std::expected<PageText, std::string>& t) {
  if (!t) return "error: " + t.error();
  return t->text_range(0, t->chars.size());
}

}  // namespace sarnitex::text::fixture
