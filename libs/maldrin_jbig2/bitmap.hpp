#pragma once
// The decoder's one bilevel image: 32-bit words, the leftmost pixel of a word
// in its most significant bit, 1 = black. Spare bits after the last column of
// each row are always 0. Every bitmap obeys one size rule: each side at most
// 65,535 pixels and at most 2^28 pixels in all.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "maldrin_jbig2/error.hpp"

namespace sarnitex::maldrin_jbig2 {

// How a bitmap is drawn onto another, with the codes of region flags.
enum class CombinationOperator : std::uint8_t { Or = 0, And = 1, Xor = 2, Xnor = 3, Replace = 4 };

inline constexpr std::uint32_t kMaxBitmapSide = 65535;
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t{1} << 28;

// Refuses a size over the rule with "a bitmap is larger than the decoder holds".
std::expected<void, Jbig2Error> check_bitmap_size(std::uint32_t width, std::uint32_t height);

class Bitmap {
 public:
  // A bitmap at (0, 0) with every pixel 0, or the size error.
  static std::expected<Bitmap, Jbig2Error> new_zeroed(std::uint32_t width, std::uint32_t height);
  // A bitmap at (x, y) with every pixel equal to `fill` (0 or 1), or the size error.
  static std::expected<Bitmap, Jbig2Error> new_filled(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                                                      std::uint32_t y, unsigned fill);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t stride() const { return stride_; }
  std::uint32_t x() const { return x_; }
  std::uint32_t y() const { return y_; }
  void set_position(std::uint32_t x, std::uint32_t y) {
    x_ = x;
    y_ = y;
  }

  // 0 or 1; anything outside the bitmap (a negative coordinate taken as
  // unsigned included) reads 0.
  unsigned get_pixel(std::uint32_t px, std::uint32_t py) const {
    if (px >= width_ || py >= height_) return 0;
    return (words_[std::size_t{py} * stride_ + px / 32] >> (31 - px % 32)) & 1;
  }
  // ORs `bit` into a pixel that must lie inside the bitmap.
  void set_pixel(std::uint32_t px, std::uint32_t py, unsigned bit) {
    words_[std::size_t{py} * stride_ + px / 32] |= std::uint32_t{bit & 1} << (31 - px % 32);
  }
  // Word `index`; row y's k-th word is y * stride + k.
  std::uint32_t word(std::size_t index) const { return words_[index]; }
  std::span<const std::uint32_t> words() const { return words_; }
  std::span<std::uint32_t> words() { return words_; }

  // Draws `source` with its top-left corner at (x, y) of this bitmap, clipped
  // to this bitmap. Pixels the source does not cover keep their values.
  void combine(const Bitmap& source, std::int32_t x, std::int32_t y, CombinationOperator op);

 private:
  Bitmap(std::uint32_t width, std::uint32_t height);

  std::vector<std::uint32_t> words_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  std::uint32_t x_ = 0;
  std::uint32_t y_ = 0;
};

}  // namespace sarnitex::maldrin_jbig2
