// The whole document information report over the object-layer view of
// arbitrary bytes (or of a well-formed file carrying arbitrary catalog
// entries and objects), and the guarded opener that chooses between views.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "info_report_fuzz_input.hpp"
#include "render/info_report.hpp"
#include "render/object_layer_source.hpp"
#include "render/open_document.hpp"

namespace render = sarnitex::render;
namespace support = sarnitex::support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string file = sarnitex::fuzz::report_fuzz_file(bytes, size);
  if (file.empty()) return 0;
  const auto buffer = std::make_shared<const support::Bytes>(support::to_bytes(file));
  if (auto view = render::ObjectLayerSource::open(buffer, std::nullopt)) {
    render::InspectionContext context(**view);
    render::DocumentInfoReport report;
    report.pages.resize(context.page_index.size());
    render::document_info_report(context, report);
  }
  if (bytes[0] % 4 == 1) (void)render::open_document_checked(support::SharedBytes(buffer), std::nullopt);
  return 0;
}
