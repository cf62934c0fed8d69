// Colour-space objects parsed from arbitrary bytes (both entry points) and
// colours converted through them.
#include <cstddef>
#include <cstdint>

#include "interpret_fuzz_doc.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/color_space.hpp"

namespace mi = sarnitex::maldrin_interpret;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_doc::Doc doc = fuzz_doc::make(data, size);
  const mi::InterpreterCache cache = mi::new_interpreter_cache();
  for (bool shared : {false, true}) {
    std::optional<mi::SharedColorSpace> space;
    if (shared) {
      space = mi::ColorSpace::parse_shared(doc.object, cache);
    } else if (auto s = mi::ColorSpace::parse(doc.object, cache, 0)) {
      space = std::make_shared<const mi::ColorSpace>(std::move(*s));
    }
    if (!space) continue;
    const mi::ColorComponents initial = (*space)->initial_color();
    (void)mi::convert_to_rgba(**space, initial.span(), 1.0f);
    const float values[6] = {0.0f, 0.3f, 1.0f, 7.0f, -2.0f, __builtin_nanf("")};
    for (std::size_t count = 0; count <= 6; ++count) (void)mi::convert_to_rgba(**space, std::span(values, count), 0.5f);
    std::uint8_t out[9];
    const std::uint8_t bytes[6] = {0, 50, 100, 150, 200, 255};
    const mi::ColorSpace& k = (*space)->without_pattern();
    if (k.get_if<mi::DeviceGray>() || k.get_if<mi::DeviceRgb>() || k.get_if<mi::DeviceCmyk>() || k.get_if<mi::IccBased>())
      (void)mi::convert_bytes_to_rgb8(**space, sarnitex::support::ByteView(bytes, 6), out);
  }
  return 0;
}
