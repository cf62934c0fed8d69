// Extracting page 1 of whatever opens, and combining the document with
// itself: both must either refuse with the library's error or give a
// document whose full save opens again with the pages asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "organize/combine.hpp"

using namespace sarnitex;

namespace {

void check_saved(const cos::Document& doc, std::size_t pages) {
  auto saved = doc.save(cos::SaveOptions{});
  if (!saved) return;  // an unreadable object is a refusal, not a fault
  auto again = cos::Document::open(std::make_shared<const support::Bytes>(std::move(*saved)), std::nullopt,
                                   cos::Document::kMaxDecodeLimit);
  if (!again) std::abort();
  auto count = organize::page_count(*again);
  if (!count || *count != pages) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<const support::Bytes>(data, data + size);
  auto opened = cos::Document::open(buffer, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!opened) return 0;
  const cos::Document source = std::move(*opened);
  auto count = organize::page_count(source);
  if (!count || *count == 0 || *count > 200) return 0;

  const std::vector<std::size_t> first{0};
  if (auto extracted = organize::build_extracted_document(source, first)) check_saved(*extracted, 1);
  if (auto combined = organize::combine_whole_documents({{"a", &source}, {"b", &source}}, false))
    check_saved(combined->document, 2 * *count);
  return 0;
}
