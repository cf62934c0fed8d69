// The whole document information report over the secondary reader's load
// of arbitrary bytes (or of a well-formed file carrying arbitrary catalog
// entries and objects), then the named-destination lookup in a target file.
#include <cstddef>
#include <cstdint>

#include "corvane/reader.hpp"
#include "info_report_fuzz_input.hpp"
#include "render/info_report.hpp"
#include "render/target_destination.hpp"

namespace render = sarnitex::render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string file = sarnitex::fuzz::report_fuzz_file(bytes, size);
  if (file.empty()) return 0;
  sarnitex::corvane::CorvaneReadOptions options;
  options.decode_limit = sarnitex::corvane::kDocumentDecodeLimit;
  options.workers = 1;
  auto read = sarnitex::corvane::corvane_read_document(sarnitex::support::as_bytes(file), options);
  if (read) {
    const render::SecondaryReaderSource source(std::move(*read));
    render::InspectionContext context(source);
    render::DocumentInfoReport report;
    report.pages.resize(context.page_index.size());
    render::document_info_report(context, report);
  }
  (void)render::resolve_target_destination(sarnitex::support::SharedBytes(sarnitex::support::to_bytes(file)),
                                           std::nullopt, std::string_view("Intro"));
  return 0;
}
