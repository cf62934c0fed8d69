#pragma once
// Opening one file in an engine of its own for text recognition, the test
// whether its pages already carry text, and starting a session's
// document-script worker.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

// The switches of the recognition options this path reads.
struct RecognitionOptions {
  bool skip_text_files = false;
  bool force_ocr = false;
};

// What recognition works on: the file and the pages to recognise.
struct RecognitionInput {
  support::SharedBytes bytes;
  std::optional<std::string> password;
  std::vector<std::uint64_t> pages;  // 0-based, in order
  RecognitionOptions options;
};

// Gathers the recognition input of a registered document (the recognition
// library's `Engine::ocr_inputs`); the error is a text.
using RecognitionInputProvider =
    std::function<std::expected<RecognitionInput, std::string>(Engine&, DocId, const RecognitionOptions&)>;

struct RecognitionJob {
  std::unique_ptr<Engine> engine;
  DocId id = 0;
  RecognitionInput input;
};
struct SkippedPage {
  std::uint64_t page = 0;
  std::string reason;  // "the file already contains text"
};
struct RecognitionSkipped {
  std::vector<SkippedPage> pages;
  support::SharedBytes bytes;
};
struct RecognitionFailed {
  std::string message;
};
using FreshEngineAnswer = std::variant<RecognitionJob, RecognitionSkipped, RecognitionFailed>;

FreshEngineAnswer open_file_in_new_engine(const std::string& name, support::SharedBytes bytes,
                                          std::optional<std::string_view> password, const RecognitionOptions& options,
                                          bool scripts_off, const RecognitionInputProvider& ocr_inputs);

// Whether any page listed for recognition draws text that is not only
// white space.
bool document_contains_text(const RecognitionInput& input);

// Starts the document-script worker of the session's slot and points the
// session at a new slot. A poisoned slot is left as it is.
void start_session_script_worker(std::shared_ptr<ScriptWorkerSlot>& slot);

}  // namespace sarnitex::engine
