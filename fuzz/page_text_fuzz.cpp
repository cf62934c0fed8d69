// Page text over fuzzed content: the input (after one byte of exclusion
// switches) is the content stream of a one-page document with a plain font,
// a font read through a ToUnicode map, an image, a form and an annotation
// appearance; the page runs through the page text run and its result must
// hold the page text's invariants.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/xref.hpp"
#include "text/page_text_run.hpp"

namespace ms = sarnitex::maldrin_syntax;
namespace mi = sarnitex::maldrin_interpret;
namespace text = sarnitex::text;

namespace {

std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string document_with(const std::string& content) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [8 0 R] /Resources << /Font << /F1 5 0 R /F2 6 "
      "0 R >> /XObject << /Im 9 0 R /Fm 10 0 R >> >> /Contents 4 0 R >>",
      stream("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode 7 0 R >>",
      stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
                 "endcodespacerange 2 beginbfrange <41> <5A> <05D0> <61> <7A> <0627> endbfrange 1 beginbfchar <30> "
                 "<FB01> endbfchar endcmap end end"),
      "<< /Type /Annot /Subtype /FreeText /Rect [100 100 300 120] /AP << /N 10 0 R >> >>",
      stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "ab"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 5 0 R >> >>",
             "/Span << /ActualText (Ann) >> BDC BT /F1 9 Tf 2 5 Td (Note) Tj ET EMC"),
  };
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
  for (std::size_t o : offsets) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n\r\n", o);
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::uint8_t flags = data[0];
  const sarnitex::support::SharedBytes file(
      sarnitex::support::to_bytes(document_with(std::string(reinterpret_cast<const char*>(data + 1), size - 1))));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  auto loaded = ms::maldrin_load_document(file, {}, state);
  if (!loaded) __builtin_trap();
  std::optional<ms::SyntaxPageList> list = ms::maldrin_page_list(loaded->document);
  if (!list || list->pages.size() != 1) __builtin_trap();

  text::TextExclusions exclusions;
  exclusions.exclude_tables = flags & 1;
  exclusions.exclude_code = flags & 2;
  exclusions.exclude_images = flags & 4;
  exclusions.skip_nontext_replacements = flags & 8;
  if (flags & 16) exclusions.excluded_mcids = {0, 1, 7};
  sarnitex::maldrin::PageInterpreterSettings settings;
  settings.draw_annotations = !(flags & 32);
  const auto t = text::extract_page_text(list->document, list->pages, 0, settings, mi::new_interpreter_cache(),
                                         exclusions);
  if (!t) return 0;
  const std::size_t n = t->chars.size();
  if (t->line_numbers.size() != n || t->space_before.size() != n) __builtin_trap();
  for (std::size_t i = 0; i < n; ++i) {
    if (t->chars[i].text.empty()) __builtin_trap();
    if (i > 0 && t->line_numbers[i] < t->line_numbers[i - 1]) __builtin_trap();
    const bool first_of_line = i == 0 || t->line_numbers[i] != t->line_numbers[i - 1];
    if (first_of_line && t->space_before[i] != 0) __builtin_trap();
  }
  (void)t->text_range(0, n);
  return 0;
}
