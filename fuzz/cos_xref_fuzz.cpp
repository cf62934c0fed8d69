// Reads arbitrary bytes as a cross-reference section (both passes) and as
// a whole chain, then looks entries up in what was kept.
#include <cstddef>
#include <cstdint>

#include "cos/xref.hpp"

using namespace sarnitex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const support::ByteView view(data, size);
  const cos::XrefContext ctx{view, size > 4 ? data[0] % 8u : 0u, 1u << 24};

  if (auto kept = cos::read_xref_section(ctx, 0); kept && *kept) {
    const cos::XrefSection& s = (*kept)->section;
    std::vector<std::uint32_t> numbers;
    s.object_numbers(numbers);
    for (std::size_t i = 0; i < numbers.size() && i < 256; ++i) (void)s.entry(numbers[i], view);
    (void)s.has_entries();
  }
  cos::XrefMap map;
  std::vector<std::uint32_t> suspects;
  std::uint64_t rows = 0;
  std::vector<std::string> warnings;
  (void)cos::read_xref_section_into_map(ctx, 0, map, suspects, rows, warnings);

  warnings.clear();
  if (auto chain = cos::read_xref_chain(ctx, warnings)) {
    const auto numbers = chain->index.object_numbers(view);
    for (std::size_t i = 0; i < numbers.size() && i < 256; ++i) (void)chain->index.entry(numbers[i], view);
  }
  return 0;
}
