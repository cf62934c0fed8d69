// Saving arbitrary documents: whatever opens must save in every way, and
// what is saved must open again. Also the writer's round trip: an object
// parsed, written and parsed again is the same object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "cos/document.hpp"
#include "cos/parser.hpp"
#include "cos/save.hpp"
#include "cos/writer.hpp"

using namespace sarnitex;

namespace {

void reopen_or_abort(const std::expected<support::Bytes, cos::Error>& saved,
                     const std::optional<std::string>& password) {
  if (!saved) return;  // a refusal (read error of an object, security) is fine
  auto buffer = std::make_shared<const support::Bytes>(*saved);
  if (!cos::Document::open(buffer, password, cos::Document::kMaxDecodeLimit)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const support::ByteView input(data, size);
  {
    cos::Lexer lx(input);
    if (auto o = cos::parse_object(lx)) {
      support::Bytes text;
      cos::write_object(*o, text);
      cos::Lexer again(text);
      auto back = cos::parse_object(again);
      // NaN never equals itself, so only its text is compared.
      if (!back) std::abort();
      support::Bytes text2;
      cos::write_object(*back, text2);
      if (text != text2) std::abort();
    }
  }

  auto buffer = std::make_shared<const support::Bytes>(data, data + size);
  // The password that opened the file is the one its encrypted saves need.
  std::optional<std::string> password = "fuzz";
  auto doc = cos::Document::open(buffer, password, cos::Document::kMaxDecodeLimit);
  if (!doc) {
    password.reset();
    doc = cos::Document::open(buffer, password, cos::Document::kMaxDecodeLimit);
  }
  if (!doc) return 0;
  const std::optional<std::string> reopen_with = doc->security ? password : std::nullopt;
  cos::SaveOptions options;
  options.mod_date = cos::format_pdf_date(0);
  reopen_or_abort(cos::write_objects_and_xref(*doc, options), reopen_with);
  options.use_object_streams = true;
  reopen_or_abort(doc->save(options), reopen_with);
  cos::Document changed = *doc;
  changed.remove_encryption();
  reopen_or_abort(cos::write_objects_and_xref(changed, options), std::nullopt);
  return 0;
}
