// A shading object (object 1 of a small document that also holds a sampled
// function 2 0 R and an ICC colour space 3 0 R) parsed through the cache,
// painted as a pattern under a transform, encoded for a 48 × 48 fill and
// sampled at every pixel centre, and asked for a native gradient.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interpret_fuzz_doc.hpp"
#include "maldrin_interpret/gradient.hpp"
#include "maldrin_interpret/shading_encode.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace mi = sarnitex::maldrin_interpret;
namespace bezier = sarnitex::bezier;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_doc::Doc doc = fuzz_doc::make(data, size);
  mi::interpreter_thread_state() = mi::InterpreterThreadState();
  mi::DefaultColorSpaces defaults;
  mi::ColorSpaceContext colors{nullptr, &defaults, mi::new_interpreter_cache()};
  const std::optional<mi::SharedShading> shading = mi::shading_from_object(doc.object, colors);
  if (!shading) return 0;
  // The same object again comes from the cache.
  const std::optional<mi::SharedShading> again = mi::shading_from_object(doc.object, colors);
  if (!again || again->get() != shading->get()) __builtin_trap();

  const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
  const bezier::Affine matrices[] = {
      {1, 0, 0, 1, 0, 0}, {0.25, 0, 0, -0.25, 0, 48}, {30, 10, -10, 30, 5, 5}, {0, 1, 1, 0, -3, 2}};
  mi::ShadingPattern pattern;
  pattern.shading = *shading;
  pattern.matrix = matrices[pick % 4];
  pattern.opacity = 0.75f;
  const bezier::Rect area{0, 0, 48, 48};
  const mi::EncodedShading encoded = mi::encode_shading(pattern, area);
  std::vector<std::uint8_t> rgb(48 * 48 * 3, 255);
  mi::sample_fill_rgb(encoded, rgb, 48, 48, (*shading)->clip_path ? &*(*shading)->clip_path : nullptr);
  (void)encoded.sample(1e300, -1e300);
  (void)encoded.sample(__builtin_nan(""), 3);
  if (std::optional<mi::GradientPaint> g = mi::build_gradient(encoded, area, 0.01f)) {
    if (g->stops.size() > mi::kMaxGradientStops) __builtin_trap();
    mi::paint_gradient_rgb(*g, rgb, 48, 48);
  }
  return 0;
}
