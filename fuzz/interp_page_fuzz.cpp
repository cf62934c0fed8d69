// A whole file from arbitrary bytes: loaded as interp_trace loads it (the
// cross-reference chain, or the repair scan), and its first page run by
// the interpreter over the trace recorder.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "interp_trace_recorder.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"

namespace ms = sarnitex::maldrin_syntax;
namespace mi = sarnitex::maldrin_interpret;
using sarnitex::interp_trace::TraceOut;
using sarnitex::interp_trace::TraceRecorder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const sarnitex::support::SharedBytes file(sarnitex::support::Bytes(data, data + size));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  if (auto loaded = ms::maldrin_load_document(file, {}, state)) document = loaded->document;
  if (!document || ms::maldrin_has_late_objects(file.view()))
    if (auto rebuilt = ms::maldrin_load_by_repair(file, {}, state)) document = std::move(*rebuilt);
  if (!document) return 0;
  std::optional<ms::SyntaxPageList> list = ms::maldrin_page_list(*document);
  if (!list || list->pages.empty()) return 0;
  const ms::SyntaxPage& page = list->pages[0];

  std::optional<ms::SyntaxDict> catalog;
  if (const ms::SyntaxObjRef ref = list->document.fields().catalog; ref.number != 0) {
    auto r = ms::resolve_object<ms::SyntaxDict>(list->document.context(), ref);
    if (r.is_value()) catalog = r.value();
  }
  TraceOut out(nullptr);
  TraceRecorder recorder(out, false);
  const double h = page.crop_box.y1;
  mi::InterpreterContext context =
      mi::InterpreterContext::create({1, 0, 0, -1, -page.crop_box.x0, h}, {0, 0, page.crop_box.x1 - page.crop_box.x0,
                                                                         page.crop_box.y1 - page.crop_box.y0},
                                     mi::new_interpreter_cache(), list->document.data(), {});
  context.optional_content = std::make_shared<const mi::OptionalContent>(
      mi::OptionalContent::from_catalog(catalog ? &*catalog : nullptr, false, {}));
  ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
  mi::interpret(content, page.resources, context, recorder);
  sarnitex::interp_trace::end_page_run(context, recorder);
  // What the run opened it must have closed.
  if (recorder.open_clips() != 0 || recorder.open_layers() != 0) __builtin_trap();
  return 0;
}
