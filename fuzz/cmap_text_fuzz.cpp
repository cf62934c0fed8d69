// CMap data of any form: text CMaps (and "bcmap" records) parsed with a
// resolver that answers every usecmap with the same data, then looked up.
#include <cstddef>
#include <cstdint>

#include "maldrin_cmap/parse.hpp"
#include "maldrin_cmap/predefined.hpp"

namespace mc = sarnitex::maldrin_cmap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sarnitex::support::ByteView bytes(data, size);
  auto self = std::make_shared<const mc::CMapResolverFn>([bytes](const mc::CMapId& id) -> std::optional<sarnitex::support::SharedBytes> {
    if (id.is_predefined()) return mc::predefined_cmap(id);
    return sarnitex::support::SharedBytes(sarnitex::support::Bytes(bytes.begin(), bytes.end()));
  });
  auto m = mc::parse_cmap(bytes, self, 0);
  if (!m) return 0;
  for (std::size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    std::uint32_t code = std::uint32_t(data[i]) << 24 | std::uint32_t(data[i + 1]) << 16 | std::uint32_t(data[i + 2]) << 8 | data[i + 3];
    for (std::uint8_t len = 0; len <= 5; ++len) (void)mc::lookup_cid(*m, code >> (8 * (4 - (len ? len : 1))), len);
    (void)mc::lookup_unicode(*m, code, true);
    (void)mc::cut_code(*m, bytes, i);
  }
  return 0;
}
