// The merge steps of gray-scale decoding, compiled once per vector width:
// a baseline copy, one with 128-bit lanes and one with 256-bit lanes. The
// caller picks one with gray_merge_steps.

// Only these three copies are built. The baseline copy is the emulated
// 128-bit one on every compiler: its operations here are plain loads,
// stores, XOR, OR and bit tests.
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#define HWY_BROKEN_EMU128 0

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "maldrin_jbig2/gray_scale_merge.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "maldrin_jbig2/gray_scale.hpp"
#include "support/cpu_features.hpp"

HWY_BEFORE_NAMESPACE();
namespace sarnitex::maldrin_jbig2::gray_merge::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The bit of each of up to 16 cells in a group of plane bits, leftmost
// cell first; a group of n cells uses the last n entries.
alignas(32) constexpr std::uint16_t kCellBits[16] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100,
                                                     0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};

void xor_words(std::uint32_t* current, const std::uint32_t* previous, std::size_t count) {
  const hn::ScalableTag<std::uint32_t> d;
  const std::size_t n = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + n <= count; i += n)
    hn::StoreU(hn::Xor(hn::LoadU(d, current + i), hn::LoadU(d, previous + i)), d, current + i);
  for (; i < count; ++i) current[i] ^= previous[i];
}

// One vector of values per step: the group of plane bits of those cells is
// spread over the lanes and tested against each lane's own bit.
void merge_plane(const std::uint32_t* words, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
                 GrayValue* values, unsigned bit) {
  const hn::ScalableTag<std::uint16_t> d;
  const auto n = static_cast<std::uint32_t>(hn::Lanes(d));  // 8 or 16, so a group never spans two words
  const auto cell_bits = hn::LoadU(d, kCellBits + 16 - n);
  const auto added = hn::Set(d, static_cast<std::uint16_t>(1u << bit));
  const std::uint32_t group_mask = (1u << n) - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* row = words + std::size_t{y} * stride;
    GrayValue* out = values + std::size_t{y} * width;
    std::uint32_t x = 0;
    for (; x + n <= width; x += n) {
      const std::uint32_t group = (row[x / 32] >> (32 - x % 32 - n)) & group_mask;
      if (group == 0) continue;
      const auto set = hn::TestBit(hn::Set(d, static_cast<std::uint16_t>(group)), cell_bits);
      hn::StoreU(hn::Or(hn::LoadU(d, out + x), hn::IfThenElseZero(set, added)), d, out + x);
    }
    for (; x < width; ++x)
      if (((row[x / 32] >> (31 - x % 32)) & 1) != 0) out[x] = static_cast<GrayValue>(out[x] | (1u << bit));
  }
}

}  // namespace sarnitex::maldrin_jbig2::gray_merge::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarnitex::maldrin_jbig2 {

namespace detail {

GrayMergeSteps gray_merge_steps(GrayMergeLevel level) {
  switch (level) {
    case GrayMergeLevel::Lanes256: return {&gray_merge::N_AVX2::xor_words, &gray_merge::N_AVX2::merge_plane};
    case GrayMergeLevel::Lanes128: return {&gray_merge::N_SSE4::xor_words, &gray_merge::N_SSE4::merge_plane};
    case GrayMergeLevel::Baseline: break;
  }
  return {&gray_merge::N_EMU128::xor_words, &gray_merge::N_EMU128::merge_plane};
}

}  // namespace detail

GrayMergeLevel best_gray_merge_level() {
  static const GrayMergeLevel best = [] {
    const support::CpuFeatures& cpu = support::cpu_features();
    if (cpu.avx2) return GrayMergeLevel::Lanes256;
    if (cpu.sse4) return GrayMergeLevel::Lanes128;
    return GrayMergeLevel::Baseline;
  }();
  return best;
}

}  // namespace sarnitex::maldrin_jbig2
#endif  // HWY_ONCE
