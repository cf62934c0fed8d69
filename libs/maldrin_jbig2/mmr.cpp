#include "maldrin_jbig2/mmr.hpp"

#include <algorithm>
#include <cstdint>

#include "filters/ccitt.hpp"
#include "filters/pixel_sink.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

// Writes the fax decoder's pixels into a zeroed bitmap. Single pixels are
// collected into a byte and ORed in once it is full (or the row ends);
// chunks of whole bytes are written a byte, then whole words, at a time.
// Nothing at or beyond the bitmap's width is ever written.
class MmrSink final : public filters::PixelSink {
 public:
  explicit MmrSink(Bitmap& bitmap) : bitmap_(bitmap) {}

  void push_pixel(unsigned colour) override {
    pending_ = static_cast<std::uint8_t>((pending_ << 1) | (colour & 1));
    if (pending_count_ == 7) {
      // x is the byte's last column; the whole byte lies in one word.
      if (x_ - 7 < bitmap_.width())
        bitmap_.words()[row_start_ + (x_ - 7) / 32] |= std::uint32_t{pending_} << (31 - x_ % 32);
      pending_ = 0;
      pending_count_ = 0;
    } else {
      ++pending_count_;
    }
    ++x_;
  }

  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    const std::uint64_t end = std::min<std::uint64_t>(bitmap_.width(), std::uint64_t{x_} + 8 * std::uint64_t{n});
    if (colour != 0) {
      const std::span<std::uint32_t> words = bitmap_.words();
      // Bytes [first, last) of the row: single bytes up to a word boundary,
      // whole words, then the bytes left.
      std::uint64_t byte = x_ / 8;
      const std::uint64_t last = end / 8;
      auto set_byte = [&](std::uint64_t b) { words[row_start_ + b / 4] |= 0xFF000000u >> (8 * (b % 4)); };
      for (; byte < last && byte % 4 != 0; ++byte) set_byte(byte);
      const std::uint64_t whole_words = (last - std::min(last, byte)) / 4;
      std::fill_n(words.begin() + static_cast<std::ptrdiff_t>(row_start_ + byte / 4), whole_words, 0xFFFFFFFFu);
      byte += whole_words * 4;
      for (; byte < last; ++byte) set_byte(byte);
    }
    // White needs no stores: the row is already 0.
    x_ = static_cast<std::uint32_t>(end);
  }

  void next_line() override {
    if (pending_count_ != 0 && x_ - pending_count_ < bitmap_.width())
      bitmap_.words()[row_start_ + (x_ - pending_count_) / 32] |= std::uint32_t{pending_} << ((32 - x_ % 32) % 32);
    pending_ = 0;
    pending_count_ = 0;
    x_ = 0;
    ++row_;
    row_start_ = std::uint64_t{row_} * bitmap_.stride();
  }

 private:
  Bitmap& bitmap_;
  std::uint64_t row_start_ = 0;  // index in the words of the current row's first word
  std::uint32_t x_ = 0;          // column of the next pixel
  std::uint32_t row_ = 0;
  std::uint8_t pending_ = 0;  // pixels since the last byte boundary, the first in the highest used bit
  std::uint8_t pending_count_ = 0;
};

}  // namespace

std::expected<std::size_t, Jbig2Error> decode_mmr(Bitmap& target, support::ByteView data) {
  MmrSink sink(target);
  const auto consumed = filters::ccitt_decode_to_sink(data, target.width(), target.height(), sink);
  if (!consumed) return std::unexpected(Jbig2Error::region(RegionCode::InvalidMmrData));
  return *consumed;
}

}  // namespace sarnitex::maldrin_jbig2
