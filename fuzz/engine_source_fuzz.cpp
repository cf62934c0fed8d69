// Opens arbitrary bytes as a source document and as a session document with
// one of a few passwords, answers the copy and print tests, and strips the
// program's markers from the first objects.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cos/document.hpp"
#include "engine/edit_utils.hpp"
#include "engine/session.hpp"
#include "engine/source.hpp"

using namespace sarnitex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::optional<std::string> password;
  switch (data[0] % 4) {
    case 1: password = "u"; break;
    case 2: password = "o"; break;
    case 3: password = ""; break;
    default: break;
  }
  auto buffer = std::make_shared<const support::Bytes>(data + 1, data + size);

  auto source = engine::open_source_document(buffer, password);
  if (!source) (void)source.error().message();

  engine::DocumentSession session;
  session.encrypted = (data[0] & 4) != 0;
  (void)engine::session_copy_allowed(session);
  auto opened = cos::Document::open(buffer, password, cos::Document::kMaxDecodeLimit);
  if (!opened) return 0;
  session.document = std::move(*opened);
  (void)engine::session_copy_allowed(session);
  (void)engine::session_print_allowed(session);
  (void)session.check_copy_permission();

  cos::Document& doc = *session.document;
  const auto numbers = doc.object_numbers();
  for (std::size_t i = 0; i < numbers.size() && i < 50; ++i) {
    const std::uint32_t n = numbers[i];
    if (auto stripped = engine::strip_added_item_marks(doc, {n, doc.generation_of(n)}); !stripped) {
      (void)stripped.error().message();
    }
  }
  return 0;
}
