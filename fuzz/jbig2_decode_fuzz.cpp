// libFuzzer target: JBIG2 parsing and page decoding on arbitrary bytes.
// The first two bytes (little-endian) give the length of the global data
// that follows them; 0, or a length past the end, means no global data.
// The rest is the page data (an embedded stream or a standalone file).
// Every page decoded under a small work budget must reach the sink as
// exactly its height of rows of its width of pixels, a decode never gives
// back more budget than it had, and the JBIG2Decode filter's page (PDF
// rows, 1 white) is the same page inverted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "maldrin_jbig2/decoder.hpp"
#include "maldrin_jbig2/segment.hpp"

namespace {

using namespace sarnitex;

// Keeps the page (1 black, pad bits 0) and checks the row shape as it goes.
class CheckingSink final : public filters::PixelSink {
 public:
  CheckingSink(std::uint32_t width, std::uint32_t height)
      : width_(width), row_bytes_((std::size_t{width} + 7) / 8), height_(height), page(row_bytes_ * height, 0) {}
  void push_pixel(unsigned colour) override {
    if (colour > 1 || x_ >= width_ || rows >= height_) std::abort();
    if (colour != 0) page[rows * row_bytes_ + x_ / 8] |= static_cast<std::uint8_t>(0x80u >> (x_ % 8));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    if (colour > 1 || n == 0 || x_ % 8 != 0 || x_ + 8 * n > width_ || rows >= height_) std::abort();
    if (colour != 0)
      for (std::size_t i = 0; i < n; ++i) page[rows * row_bytes_ + x_ / 8 + i] = 0xFF;
    x_ += 8 * n;
  }
  void next_line() override {
    if (x_ != width_) std::abort();
    x_ = 0;
    ++rows;
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    filters::feed_row(*this, words, width);
  }

 private:
  std::uint64_t width_;
  std::size_t row_bytes_;
  std::uint64_t height_;
  std::uint64_t x_ = 0;

 public:
  std::uint64_t rows = 0;
  support::Bytes page;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t globals_length = data[0] | (std::size_t{data[1]} << 8);
  const support::ByteView rest(data + 2, size - 2);
  std::optional<support::ByteView> globals;
  support::ByteView page = rest;
  if (globals_length != 0 && globals_length <= rest.size()) {
    globals = rest.first(globals_length);
    page = rest.subspan(globals_length);
  }
  auto parsed = maldrin_jbig2::jbig2_parse(page, globals);
  if (!parsed) return 0;
  if (parsed->page_width == 0 || parsed->page_height == 0) std::abort();
  constexpr std::uint64_t kBudget = std::uint64_t{1} << 22;
  const std::uint32_t width = parsed->page_width, height = parsed->page_height;
  // Pages the budget cannot pay for fail before any decoding.
  if (std::uint64_t{width} * height > kBudget) {
    std::uint64_t budget = kBudget;
    CheckingSink sink(1, 1);
    if (maldrin_jbig2::jbig2_decode_to_sink(*parsed, sink, budget) || budget != 0 || sink.rows != 0) std::abort();
    return 0;
  }
  CheckingSink sink(width, height);
  std::uint64_t budget = kBudget;
  auto decoded = maldrin_jbig2::jbig2_decode_to_sink(*parsed, sink, budget);
  if (budget > kBudget) std::abort();
  if (decoded ? sink.rows != height : sink.rows != 0) std::abort();
  if (!decoded) return 0;

  // The same page through the stream filters' interface.
  static const auto decoder = maldrin_jbig2::make_jbig2_decoder();
  std::uint64_t filter_budget = kBudget + 4 * std::uint64_t{size};
  auto rows = filters::decode_jbig2_page(*decoder, page, globals, width, height, kBudget, filter_budget);
  if (!rows || rows->size() != sink.page.size()) std::abort();
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  const auto pad = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF00u >> (width % 8));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const std::uint8_t mask = (i + 1) % row_bytes == 0 ? pad : 0xFF;
    if ((*rows)[i] != static_cast<std::uint8_t>(~sink.page[i] & mask)) std::abort();
  }
  return 0;
}
