// Step sequences on fuzzed files. The first bytes up to the first '%' are
// the steps (one byte each: rotate a page, set the title, undo, redo, an
// incremental save, a full save, flatten); the rest is the file. Every
// save goes through the reopen check before it is adopted, and a refused
// batch must leave the document as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cos/document.hpp"
#include "engine/batch.hpp"
#include "engine/history.hpp"
#include "engine/refresh.hpp"
#include "engine/save.hpp"
#include "render/open_document.hpp"

using namespace sarnitex;

namespace {
std::int64_t fixed_now() { return 1'700'000'000; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t split = 0;
  while (split < size && split < 16 && data[split] != '%') ++split;
  if (split == size) return 0;
  const std::span<const std::uint8_t> steps(data, split);
  auto bytes = std::make_shared<const support::Bytes>(data + split, data + size);
  if (!render::open_document_checked(support::SharedBytes(bytes), std::nullopt)) return 0;

  engine::Engine engine;
  engine.now_hook = &fixed_now;
  auto session = std::make_unique<engine::DocumentSession>();
  auto document = cos::Document::open(bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (document) session->document = std::move(*document);
  else session->cannot_edit_reason = document.error().message();
  if (!engine::prepare_edit_state(*session, bytes, std::nullopt)) return 0;
  const engine::DocId id = engine.add_session(std::move(session));
  engine::DocumentSession& s = *engine.find_session(id);

  for (const std::uint8_t step : steps) {
    switch (step % 7) {
      case 0:
      case 1: {
        const std::size_t undo_before = s.undo.size();
        const auto edits_before = s.document ? s.document->edits : nullptr;
        engine::Edit edit = step % 7 == 0
                                ? engine::Edit(engine::Edit::RotatePages{.pages = {std::uint32_t(step / 7 % 3)}})
                                : engine::Edit(engine::Edit::SetDocumentInfo{.key = "Title", .value = "fuzz"});
        if (!engine::apply_edit_batch(engine, id, std::move(edit))) {
          // A refusal changes nothing.
          if (s.undo.size() != undo_before || (s.document && s.document->edits != edits_before)) {
            std::fputs("a refused batch changed the session\n", stderr);
            std::abort();
          }
        }
        break;
      }
      case 2: (void)engine::undo(engine, id); break;
      case 3: (void)engine::redo(engine, id); break;
      case 4:
      case 5: {
        auto written = step % 7 == 4 ? engine::current_bytes(engine, id) : engine::rewrite_bytes(engine, id);
        if (!written) break;
        // Bytes that do not open again with their page count never reach a
        // file; the session keeps its state.
        if (!engine::check_reopens(engine, id, *written)) break;
        (void)engine::adopt_saved_bytes(engine, id, *written);
        break;
      }
      default: (void)engine::apply_edit_batch(engine, id, engine::Edit::FlattenFillAndSign{}); break;
    }
  }
  return 0;
}
