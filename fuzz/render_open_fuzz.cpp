// Opening arbitrary bytes for reading, the way the info and render commands
// do: the syntax-layer open with its repair preference, the page records,
// the structure pass over the object layer and, when that is refused, the
// secondary reader. Then the document-access interface over both readers:
// catalog, page tree, page fonts and number arrays of the first pages. The
// first byte picks the password (absent, empty, "user", "owner").
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "corvane/reader.hpp"
#include "render/doc_source.hpp"
#include "render/object_layer_source.hpp"
#include "render/open_document.hpp"

namespace render = sarnitex::render;
namespace support = sarnitex::support;

namespace {

void walk(const render::DocSource& source) {
  (void)source.is_encrypted();
  if (auto catalog = source.catalog()) {
    for (const auto& [key, value] : **catalog) {
      if (auto resolved = source.dereference(value)) {
        if (const auto* array = resolved->object->as_array()) (void)render::array_numbers(*array, source);
      }
    }
  }
  std::size_t n = 0;
  for (const auto& id : source.pages()) {
    if (++n > 4) break;
    (void)source.page_fonts(id.number, id.generation);
    if (auto page = source.dictionary(id.number, id.generation)) {
      if (const auto* box = (*page)->find("MediaBox"))
        if (auto resolved = source.dereference(*box))
          if (const auto* array = resolved->object->as_array()) (void)render::array_numbers(*array, source);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kPasswords[] = {"", "user", "owner"};
  std::optional<std::string_view> password;
  if (bytes[0] % 4 != 0) password = kPasswords[bytes[0] % 4 - 1];
  const auto buffer = std::make_shared<const support::Bytes>(bytes + 1, bytes + size);
  const support::SharedBytes file(buffer);

  auto report = render::open_document_checked(file, password);
  if (report) {
    for (const auto& page : report->pages) (void)page;
  } else {
    (void)report.error().message();
  }
  (void)render::check_page_count_after_edit(file, password, 1);

  if (auto source = render::ObjectLayerSource::open(buffer, password)) walk(**source);
  sarnitex::corvane::CorvaneReadOptions options;
  if (password) options.password.emplace(*password);
  options.decode_limit = sarnitex::corvane::kDocumentDecodeLimit;
  options.workers = 1;
  if (auto read = sarnitex::corvane::corvane_read_document(file.view(), options)) {
    const render::SecondaryReaderSource source(std::move(*read));
    walk(source);
  }
  return 0;
}
