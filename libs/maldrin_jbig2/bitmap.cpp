#include "maldrin_jbig2/bitmap.hpp"

#include <algorithm>
#include <limits>

namespace sarnitex::maldrin_jbig2 {

std::expected<void, Jbig2Error> check_bitmap_size(std::uint32_t width, std::uint32_t height) {
  if (width > kMaxBitmapSide || height > kMaxBitmapSide || std::uint64_t{width} * height > kMaxBitmapPixels)
    return std::unexpected(Jbig2Error::limit(LimitCode::BitmapTooLarge));
  return {};
}

Bitmap::Bitmap(std::uint32_t width, std::uint32_t height)
    : words_(std::size_t{(width + 31) / 32} * height, 0), width_(width), height_(height), stride_((width + 31) / 32) {}

std::expected<Bitmap, Jbig2Error> Bitmap::new_zeroed(std::uint32_t width, std::uint32_t height) {
  if (auto ok = check_bitmap_size(width, height); !ok) return std::unexpected(ok.error());
  return Bitmap(width, height);
}

std::expected<Bitmap, Jbig2Error> Bitmap::new_filled(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                                                     std::uint32_t y, unsigned fill) {
  if (auto ok = check_bitmap_size(width, height); !ok) return std::unexpected(ok.error());
  Bitmap b(width, height);
  b.set_position(x, y);
  if ((fill & 1) != 0 && b.stride_ != 0) {
    std::ranges::fill(b.words_, 0xFFFFFFFFu);
    if (const std::uint32_t tail = width % 32; tail != 0) {
      const std::uint32_t mask = ~(0xFFFFFFFFu >> tail);
      for (std::size_t row = 0; row < height; ++row) b.words_[row * b.stride_ + b.stride_ - 1] = mask;
    }
  }
  return b;
}

namespace {

template <CombinationOperator Op>
std::uint32_t apply(std::uint32_t d, std::uint32_t s) {
  if constexpr (Op == CombinationOperator::Or) return d | s;
  if constexpr (Op == CombinationOperator::And) return d & s;
  if constexpr (Op == CombinationOperator::Xor) return d ^ s;
  if constexpr (Op == CombinationOperator::Xnor) return ~(d ^ s);
  if constexpr (Op == CombinationOperator::Replace) return s;
}

// The columns [left, right) of the destination and the rows that survive
// clipping, worked out once for all operators.
struct Columns {
  std::int64_t x, left, right;
};

template <CombinationOperator Op>
void combine_rows(std::span<std::uint32_t> dst, std::uint32_t dst_stride, std::uint32_t dst_height,
                  std::span<const std::uint32_t> src, std::uint32_t src_stride, std::uint32_t src_height,
                  std::int32_t y, Columns cols) {
  const std::int64_t first_word = cols.left / 32, last_word = (cols.right - 1) / 32;
  // Only the source rows landing on destination rows 0 to height - 1.
  const std::int64_t first_row = std::max<std::int64_t>(0, -std::int64_t{y});
  const std::int64_t end_row = std::min<std::int64_t>(src_height, std::int64_t{dst_height} - y);
  for (std::int64_t i = first_row; i < end_row; ++i) {
    const std::uint32_t* srow = src.data() + static_cast<std::size_t>(i) * src_stride;
    std::uint32_t* drow = dst.data() + static_cast<std::size_t>(y + i) * dst_stride;
    for (std::int64_t k = first_word; k <= last_word; ++k) {
      const std::int64_t start = std::max(k * 32, cols.left);
      const std::int64_t end = std::min(k * 32 + 32, cols.right);
      const auto head = static_cast<unsigned>(start % 32);
      const auto used = static_cast<unsigned>(end - k * 32);
      const std::uint32_t mask = (0xFFFFFFFFu >> head) & (used == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> used));
      const auto sx = static_cast<std::uint64_t>(start - cols.x);
      const std::uint64_t sw = sx / 32;
      const auto shift = static_cast<unsigned>(sx % 32);
      std::uint32_t s = sw < src_stride ? srow[sw] : 0;
      if (shift != 0) {
        const std::uint32_t next = sw + 1 < src_stride ? srow[sw + 1] : 0;
        s = (s << shift) | (next >> (32 - shift));
      }
      s >>= head;
      const std::uint32_t old = drow[k];
      drow[k] = (apply<Op>(old, s) & mask) | (old & ~mask);
    }
  }
}

}  // namespace

void Bitmap::combine(const Bitmap& source, std::int32_t x, std::int32_t y, CombinationOperator op) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t right = std::min<std::int64_t>(std::min(std::int64_t{x} + source.width_, kMax), width_);
  if (left >= right || source.height_ == 0) return;
  const Columns cols{x, left, right};
  auto run = [&]<CombinationOperator Op>() {
    combine_rows<Op>(words_, stride_, height_, source.words_, source.stride_, source.height_, y, cols);
  };
  using enum CombinationOperator;
  switch (op) {
    case Or: return run.template operator()<Or>();
    case And: return run.template operator()<And>();
    case Xor: return run.template operator()<Xor>();
    case Xnor: return run.template operator()<Xnor>();
    case Replace: return run.template operator()<Replace>();
  }
}

}  // namespace sarnitex::maldrin_jbig2
