// Pixels in, PNG and TIFF out, decoded back: the same pixels (after
// un-premultiplying), and JPEG encodes without failing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/page_image.hpp"
#include "engine/page_image_readback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sarnitex::engine;
  if (size < 2) return 0;
  const std::uint32_t width = 1 + data[0] % 64;
  const std::uint32_t height = 1 + data[1] % 64;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = size > 2 ? data[2 + i % (size - 2)] : 0;
  // Premultiplied input: no channel above its alpha.
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (pixels[i + c] > pixels[i + 3]) pixels[i + c] = pixels[i + 3];
  std::vector<std::uint8_t> expected = pixels;
  unpremultiply_rgba(expected.data(), expected.size() / 4);

  for (const PageImageFormat format : {PageImageFormat::Png, PageImageFormat::Tiff}) {
    const auto encoded = encode_page_image(width, height, pixels.data(), pixels.size(), format, 96, 90);
    if (!encoded) std::abort();
    const auto back = format == PageImageFormat::Png ? readback::read_png(*encoded) : readback::read_tiff(*encoded);
    if (!back || back->width != width || back->height != height) std::abort();
    for (std::size_t i = 0; i < expected.size(); i += 4) {
      // A fully transparent pixel's colour is not kept.
      if (expected[i + 3] != back->rgba[i + 3]) std::abort();
      if (expected[i + 3] == 0) continue;
      for (int c = 0; c < 3; ++c)
        if (expected[i + c] != back->rgba[i + c]) std::abort();
    }
  }
  if (!encode_page_image(width, height, pixels.data(), pixels.size(), PageImageFormat::Jpeg, 72, 90)) std::abort();
  return 0;
}
