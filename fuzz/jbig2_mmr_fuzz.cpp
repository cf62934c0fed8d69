// libFuzzer target for MMR-coded bitmaps. The first four bytes choose the
// width (0 to 1,024) and the height (0 to 512), the rest is the coded data.
// The strict fax decoder's lines, what it hands a pixel sink and what
// decode_mmr writes into a bitmap must all agree, and every line must keep
// the sink's rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "filters/ccitt.hpp"
#include "filters/pixel_sink.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/mmr.hpp"

namespace {

using namespace sarnitex;

void check(bool ok) {
  if (!ok) std::abort();
}

class Lines final : public filters::CcittLineReceiver {
 public:
  explicit Lines(std::uint32_t columns) : columns_(columns) {}
  void line(std::span<const std::uint32_t> changes) override {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      check(changes[i] < columns_);
      check(i == 0 || changes[i - 1] < changes[i]);
    }
    ++count;
  }
  std::uint32_t count = 0;

 private:
  std::uint32_t columns_;
};

// Collects pixels through the base class, checking each call.
class Collect final : public filters::PixelSink {
 public:
  explicit Collect(std::uint32_t columns) : columns_(columns) {}
  void push_pixel(unsigned colour) override {
    check(colour <= 1 && x_ < columns_);
    pixels.push_back(static_cast<std::uint8_t>(colour));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    check(colour <= 1 && n > 0 && x_ % 8 == 0 && x_ + 8 * n <= columns_);
    pixels.insert(pixels.end(), 8 * n, static_cast<std::uint8_t>(colour));
    x_ += static_cast<std::uint32_t>(8 * n);
  }
  void next_line() override {
    check(x_ == columns_);
    x_ = 0;
    ++lines;
  }
  std::vector<std::uint8_t> pixels;
  std::uint32_t lines = 0;

 private:
  std::uint32_t columns_;
  std::uint32_t x_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 4;
  if (size < kHeader) return 0;
  const std::uint32_t width = (data[0] | (data[1] << 8)) % 1025;
  const std::uint32_t height = (data[2] | (data[3] << 8)) % 513;
  const support::ByteView coded(data + kHeader, size - kHeader);

  Lines lines(width);
  const auto strict = filters::ccitt_decode_lines(coded, width, height, lines);
  check(lines.count <= height);
  if (strict) check(*strict <= coded.size());

  Collect collect(width);
  const auto to_sink = filters::ccitt_decode_to_sink(coded, width, height, static_cast<filters::PixelSink&>(collect));
  check(to_sink.has_value() == strict.has_value() && collect.lines == lines.count);
  if (strict) check(*to_sink == *strict);

  auto bitmap = maldrin_jbig2::Bitmap::new_zeroed(width, height);
  check(bitmap.has_value());
  const auto mmr = maldrin_jbig2::decode_mmr(*bitmap, coded);
  check(mmr.has_value() == strict.has_value());
  if (strict) check(*mmr == *strict);
  // The delivered rows as collected, the rest 0, spare bits after each row 0.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned want = y < collect.lines ? collect.pixels[std::size_t{y} * width + x] : 0;
      check(bitmap->get_pixel(x, y) == want);
    }
    if (width % 32 != 0) {
      const std::uint32_t last = bitmap->word(std::size_t{y} * bitmap->stride() + bitmap->stride() - 1);
      check((last & (0xFFFFFFFFu >> (width % 32))) == 0);
    }
  }
  return 0;
}
