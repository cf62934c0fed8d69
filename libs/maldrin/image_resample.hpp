#pragma once
// The image resampler: separable resampling of 8-bit images with 1, 3 or 4
// interleaved channels, by nearest-neighbour sampling or by convolution
// with the Catmull-Rom cubic. A plan holds the filter tables of both axes;
// it tells how much scratch a run needs, and runs from a source view to a
// destination view. All arithmetic on samples is in integers, so every
// processor gives the same bytes.
//
// Four-channel data with alpha weighting is straight RGBA: colour is
// weighted by alpha while filtering and comes out straight again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sarnitex::maldrin {

enum class ResampleKernel : std::uint8_t { Nearest = 0, CatmullRom = 1 };

struct ResamplerSettings {
  ResampleKernel kernel = ResampleKernel::CatmullRom;
  friend bool operator==(const ResamplerSettings&, const ResamplerSettings&) = default;
};

// What unfiltered resampling uses.
inline constexpr ResamplerSettings kNearestResampler{ResampleKernel::Nearest};

// The resampler state a device keeps between its images.
struct ImageResampler {
  ResamplerSettings settings;
};

// Catmull-Rom kernel (cubic with B = 0, C = 1/2) at distance x.
double catmull_rom(double x);

struct ImageView {
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
};

struct MutableImageView {
  std::span<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

class ResamplePlan {
 public:
  // Weights are fixed point with this many fraction bits.
  static constexpr int kWeightBits = 14;

  // One axis of the filter: for each destination index the first source
  // index and `taps` weights (zero-padded), summing to 1 << kWeightBits.
  struct Axis {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    std::uint32_t taps = 0;  // 0 when the axis keeps its length
    std::vector<std::uint32_t> first;
    std::vector<std::int16_t> weights;
  };

  // Nothing for a channel count other than 1, 3 or 4, a zero side, or
  // tables that could not be allocated. Alpha weighting needs 4 channels.
  static std::optional<ResamplePlan> create(std::uint32_t channels, std::uint32_t source_width,
                                            std::uint32_t source_height, std::uint32_t target_width,
                                            std::uint32_t target_height, ResamplerSettings settings,
                                            bool alpha_weighted);

  // Bytes of scratch `run` needs: an intermediate image of the target
  // height and the source width when both axes are filtered, else none.
  std::size_t scratch_size() const;

  // False when a view does not match the plan or is too short, or the
  // scratch is smaller than `scratch_size()`.
  bool run(const ImageView& source, const MutableImageView& target, std::span<std::uint8_t> scratch) const;

  const Axis& horizontal() const { return x_; }
  const Axis& vertical() const { return y_; }

 private:
  ResamplePlan() = default;
  std::uint32_t channels_ = 0;
  ResamplerSettings settings_;
  bool alpha_weighted_ = false;
  Axis x_;
  Axis y_;
};

}  // namespace sarnitex::maldrin
