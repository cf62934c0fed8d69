#include "engine/fresh_engine.hpp"

#include <exception>
#include <expected>
#include <string>
#include <variant>

#include "engine/load.hpp"
#include "render/render_document.hpp"
#include "render/text_trim.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::string_view kAlreadyText = "the file already contains text";

std::string unexpected_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    const char* what = e.what();
    return what && *what ? std::string(what) : std::string("unknown error");
  } catch (...) {
    return "unknown error";
  }
}

// The worker start of the script runtime: no runtime yet, so the slot's
// state is handed back as it was.
std::shared_ptr<void> start_document_script_worker(std::shared_ptr<void> state) { return state; }

// The page's text when the job gave one (page_text answers with a variant
// or an expected, depending on the renderer's version).
[[maybe_unused]] const render::PageText* page_text_of(const std::variant<render::PageText, std::string>& result) {
  return std::get_if<render::PageText>(&result);
}
[[maybe_unused]] const render::PageText* page_text_of(const std::expected<render::PageText, std::string>& result) {
  return result ? &*result : nullptr;
}

}  // namespace

FreshEngineAnswer open_file_in_new_engine(const std::string& name, support::SharedBytes bytes,
                                          std::optional<std::string_view> password, const RecognitionOptions& options,
                                          bool scripts_off, const RecognitionInputProvider& ocr_inputs) {
  auto engine = std::make_unique<Engine>();
  engine->scripts_disabled = scripts_off;
  const SessionLoadContext context = engine->load_context();

  std::expected<std::unique_ptr<DocumentSession>, render::PdfLoadError> loaded =
      std::unexpected(render::PdfLoadError{});
  try {
    loaded = DocumentSession::load(context, name, std::nullopt, bytes, password);
  } catch (...) {
    loaded = std::unexpected(
        render::PdfLoadError::not_readable("reading it failed unexpectedly (" + unexpected_text() + ")"));
  }
  if (!loaded) return RecognitionFailed{loaded.error().message()};

  const DocId id = engine->add_session(std::move(*loaded));
  if (!scripts_off) start_session_script_worker(engine->find_session(id)->script_worker);
  if (const DocumentSession* session = engine->find_session(id); !session->document)
    return RecognitionFailed{session->cannot_edit_reason.value_or(std::string())};

  auto input = ocr_inputs(*engine, id, options);
  if (!input) return RecognitionFailed{"the document could not be read"};
  if (options.skip_text_files && !options.force_ocr && document_contains_text(*input)) {
    RecognitionSkipped skipped;
    for (std::uint64_t page : input->pages) skipped.pages.push_back(SkippedPage{page, std::string(kAlreadyText)});
    skipped.bytes = std::move(bytes);
    return skipped;
  }
  return RecognitionJob{std::move(engine), id, std::move(*input)};
}

bool document_contains_text(const RecognitionInput& input) {
  render::RenderDocumentSettings settings;
  if (input.password) settings.password = support::SharedBytes(support::to_bytes(*input.password));
  render::RenderDocument document(input.bytes, std::move(settings));
  for (std::uint64_t page : input.pages) {
    auto text = document.page_text(page);
    const render::PageText* page_text = page_text_of(text);
    if (!page_text) continue;
    for (const render::PageChar& c : page_text->chars)
      if (!render::trim_white_space(c.text).empty()) return true;
  }
  return false;
}

void start_session_script_worker(std::shared_ptr<ScriptWorkerSlot>& slot) {
  std::shared_ptr<void> state;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->poisoned) return;
    state = std::move(slot->worker);
  }
  auto fresh = new_script_worker_slot();
  fresh->worker = start_document_script_worker(std::move(state));
  slot = std::move(fresh);
}

}  // namespace sarnitex::engine
