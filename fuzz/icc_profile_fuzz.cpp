// ICC profile bytes through the profile reader and, when they parse, both
// conversions. The first byte chooses the component count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "maldrin_interpret/icc.hpp"

namespace mi = sarnitex::maldrin_interpret;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint64_t n = data[0] % 5;
  auto profile = mi::IccProfile::parse(sarnitex::support::ByteView(data + 1, size - 1), n);
  if (!profile) return 0;
  const std::uint8_t bytes[8] = {0, 64, 128, 255, 1, 2, 3, 4};
  std::uint8_t out[6];
  (void)profile->convert_bytes(sarnitex::support::ByteView(bytes, 8), out);
  const float floats[8] = {0.0f, 0.5f, 1.0f, 100.0f, -5.0f, 2.0f, 0.25f, 0.75f};
  (void)profile->convert_floats(floats, out);
  return 0;
}
