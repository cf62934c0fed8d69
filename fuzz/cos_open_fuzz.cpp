// Opens arbitrary bytes as a document, loads its objects, decodes its
// streams within a small budget and makes a few edits.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cos/document.hpp"
#include "maldrin_jbig2/decoder.hpp"

using namespace sarnitex;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // JBIG2Decode images decode with the program's decoder.
  maldrin_jbig2::install_jbig2_decoder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<const support::Bytes>(data, data + size);
  auto doc = cos::Document::open(buffer, std::nullopt, 1u << 20);
  if (!doc) return 0;
  cos::DecodeBudget budget = cos::DecodeBudget::of(1u << 20);
  cos::ImageBudget images{1u << 22, 0};
  const auto numbers = doc->object_numbers();
  for (std::size_t i = 0; i < numbers.size() && i < 500; ++i) {
    const std::uint32_t n = numbers[i];
    cos::SharedObject o = doc->object_or_null(n, doc->generation_of(n));
    (void)doc->resolve(*o);
    if (const cos::Stream* s = o->as_stream()) {
      (void)doc->decode_stream(budget, *s, 1u << 18);
      (void)doc->decode_image(images, *s, 1u << 18);
    }
    (void)doc->known_generations(n);
  }
  (void)doc->load_failures();
  (void)doc->entry_matches_object(1);
  doc->add_object(cos::Object(1));
  if (!numbers.empty()) doc->delete_object(numbers.front(), 0);
  (void)doc->revision_ends();
  return 0;
}
