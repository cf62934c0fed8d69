// Compact binary CMap records: arbitrary bytes after a valid header, read
// with the built-in collection's tables and looked up.
#include <cstddef>
#include <cstdint>

#include "maldrin_cmap/bcmap.hpp"
#include "maldrin_cmap/predefined.hpp"

namespace mc = sarnitex::maldrin_cmap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The header is made valid so the fuzzer spends its time on the sections.
  sarnitex::support::Bytes record = {'b', 'c', 'm', 'a', 'p', 1};
  std::uint32_t total = static_cast<std::uint32_t>(size + 10);
  for (int s = 24; s >= 0; s -= 8) record.push_back(static_cast<std::uint8_t>(total >> s));
  record.insert(record.end(), data, data + size);
  auto m = mc::read_bcmap(record, mc::default_cmap_resolver(), 0);
  if (!m) return 0;
  for (std::uint32_t code : {0u, 0x20u, 0x41u, 0x8140u, 0xFFFFu, 0x10000u})
    for (std::uint8_t len = 1; len <= 4; ++len) {
      (void)mc::lookup_cid(*m, code, len);
      (void)mc::lookup_unicode(*m, code, true);
    }
  return 0;
}
