// Loading through the renderer syntax layer on arbitrary bytes, the way the
// page renderer opens a file: the cross-reference chain, else the repair
// scan (also when objects follow the last "startxref"); then the page list,
// the render boxes, each page's resources and its content lexed a window
// at a time. The first byte picks the password tried.
#include <cstddef>
#include <cstdint>

#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resources.hpp"
#include "maldrin_syntax/xref.hpp"

namespace ms = sarnitex::maldrin_syntax;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kPasswords[] = {"", "user", "owner"};
  const std::string_view password = kPasswords[bytes[0] % 3];
  const sarnitex::support::SharedBytes file(ms::Bytes(bytes + 1, bytes + size));
  (void)ms::maldrin_header_version(file.view());
  std::optional<ms::SyntaxDocument> doc;
  if (auto loaded = ms::maldrin_load_document(file, sarnitex::support::as_bytes(password))) doc = loaded->document;
  if (!doc || ms::maldrin_has_late_objects(file.view())) {
    if (auto repaired = ms::maldrin_load_by_repair(file, sarnitex::support::as_bytes(password))) doc = *repaired;
  }
  if (!doc) return 0;
  auto list = ms::maldrin_page_list(*doc);
  if (!list) return 0;
  std::size_t pages = 0;
  for (const ms::SyntaxPage& page : list->pages) {
    if (++pages > 8) break;
    (void)ms::maldrin_page_render_box(page, true);
    (void)ms::maldrin_resources_font(*page.resources, "F1");
    (void)ms::maldrin_resources_x_object(*page.resources, "Im1");
    ms::PageContentReader reader = ms::maldrin_page_content_data(page.dict);
    std::size_t operations = 0;
    ms::maldrin_for_each_content_operation(
        [&](ms::Bytes& out, std::uint64_t count) { return reader.read(out, std::min<std::uint64_t>(count, 1 << 20)); },
        4096, [&](const ms::ContentLexer&) { return ++operations < 100000; });
  }
  return 0;
}
