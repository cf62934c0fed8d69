#include "filters/jbig2.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "support/numeric.hpp"

namespace sarnitex::filters {

using support::saturating_add;
using support::saturating_mul;
using support::saturating_sub;

std::expected<Jbig2Parsed, Jbig2Error> RefusingJbig2Decoder::parse(ByteView, std::optional<ByteView>) const {
  return std::unexpected(Jbig2Error::unsupported());
}

std::expected<void, Jbig2Error> RefusingJbig2Decoder::decode_to_sink(const Jbig2Parsed&, PixelSink&,
                                                                      std::uint64_t&) const {
  return std::unexpected(Jbig2Error::unsupported());
}

namespace {

std::mutex g_decoder_mutex;
std::shared_ptr<const Jbig2Decoder>& current_decoder() {
  static std::shared_ptr<const Jbig2Decoder> decoder = std::make_shared<RefusingJbig2Decoder>();
  return decoder;
}

constexpr std::string_view kFilterName = "JBIG2Decode";

// Writes the page's rows as PDF samples: 1 is white, so every pixel is
// inverted; pad bits stay 0. Rows past `height` are dropped.
class PdfRowSink final : public PixelSink {
 public:
  PdfRowSink(std::uint8_t* out, std::uint32_t width, std::uint32_t height)
      : out_(out), row_bytes_((std::size_t{width} + 7) / 8), rows_left_(height) {}

  void push_pixel(unsigned colour) override {
    if (rows_left_ == 0) return;
    if (colour == 0) row()[x_ / 8] |= static_cast<std::uint8_t>(0x80u >> (x_ % 8));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    if (rows_left_ == 0) return;
    if (colour == 0) std::memset(row() + x_ / 8, 0xFF, n);
    x_ += n * 8;
  }
  void next_line() override {
    if (rows_left_ == 0) return;
    --rows_left_;
    out_ += row_bytes_;
    x_ = 0;
  }
  // A whole row at once: its bytes inverted, the pad bits of the last one cleared.
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    if (rows_left_ == 0) return;
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    for (std::size_t b = 0; b < bytes; ++b) out_[b] = static_cast<std::uint8_t>(~(words[b / 4] >> (24 - 8 * (b % 4))));
    if (width % 8 != 0) out_[bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (width % 8));
    next_line();
  }

 private:
  std::uint8_t* row() { return out_; }

  std::uint8_t* out_;
  std::size_t row_bytes_;
  std::size_t x_ = 0;
  std::uint32_t rows_left_;
};

}  // namespace

std::shared_ptr<const Jbig2Decoder> jbig2_decoder() {
  std::lock_guard lock(g_decoder_mutex);
  return current_decoder();
}

std::shared_ptr<const Jbig2Decoder> set_jbig2_decoder(std::shared_ptr<const Jbig2Decoder> decoder) {
  if (!decoder) decoder = std::make_shared<RefusingJbig2Decoder>();
  std::lock_guard lock(g_decoder_mutex);
  std::swap(current_decoder(), decoder);
  return decoder;
}

std::expected<Bytes, FilterError> decode_jbig2_page(ByteView data, std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget) {
  const auto decoder = jbig2_decoder();
  return decode_jbig2_page(*decoder, data, globals, width, height, limit, budget);
}

std::expected<Bytes, FilterError> decode_jbig2_page(const Jbig2Decoder& decoder, ByteView data,
                                                    std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget) {
  if (height == 0) return Bytes{};
  if (budget == 0) return std::unexpected(FilterError::budget_exhausted());
  const std::uint64_t input = saturating_add<std::uint64_t>(data.size(), globals ? globals->size() : 0);
  const std::uint64_t input_charge = saturating_mul<std::uint64_t>(4, input);
  if (budget < input_charge) {
    budget = 0;
    return std::unexpected(FilterError::budget_exhausted());
  }
  budget -= input_charge;

  auto parsed = decoder.parse(data, globals);
  if (!parsed) return std::unexpected(FilterError::corrupt(kFilterName, std::string(parsed.error().text())));
  if (parsed->width != width || parsed->height != height)
    return std::unexpected(FilterError::corrupt(
        kFilterName, fmt::format("a page of {} \u00D7 {} pixels for an image of {} \u00D7 {}", parsed->width,
                                 parsed->height, width, height)));
  if (std::uint64_t{width} * height > (1ull << 28))
    return std::unexpected(
        FilterError::unsupported(fmt::format("JBIG2 pages of {} \u00D7 {} pixels", parsed->width, parsed->height)));
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  if (row_bytes * height > limit) return std::unexpected(FilterError::limit_exceeded(limit));

  Bytes out(static_cast<std::size_t>(row_bytes * height), 0);
  PdfRowSink sink(out.data(), width, height);
  auto page = decoder.decode_to_sink(*parsed, sink, budget);
  if (!page) {
    if (budget == 0) return std::unexpected(FilterError::budget_exhausted());
    return std::unexpected(FilterError::corrupt(kFilterName, std::string(page.error().text())));
  }
  return out;
}

}  // namespace sarnitex::filters
