#pragma once
// The single-threaded dispatcher: takes a canvas's drawing operations one by
// one through flattening, strips, clips and the coarse stage, under a
// budget on the memory one picture may record, and runs the fine stage over
// every wide tile when the picture is complete.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bezier/path.hpp"
#include "bezier/stroke.hpp"
#include "fennic_common/clip.hpp"
#include "fennic_common/coarse.hpp"
#include "fennic_common/filter.hpp"
#include "fennic_common/paint.hpp"
#include "fennic_common/strip_generator.hpp"
#include "fennic_cpu/fine.hpp"

namespace sarnitex::fennic_cpu {

using fennic_common::FillRule;
using fennic_common::Filter;

class SingleThreadedDispatcher {
 public:
  SingleThreadedDispatcher(std::uint16_t width, std::uint16_t height, Level level);

  const fennic_common::Wide& wide() const { return wide_; }

  void fill_path(const std::vector<bezier::PathEl>& path, FillRule rule, const bezier::Affine& transform,
                 const Paint& paint, BlendMode blend, std::optional<std::uint8_t> aliasing,
                 std::optional<Mask> mask, const PaintTable& paints);
  void stroke_path(const std::vector<bezier::PathEl>& path, const bezier::Stroke& stroke,
                   const bezier::Affine& transform, const Paint& paint, BlendMode blend,
                   std::optional<std::uint8_t> aliasing, std::optional<Mask> mask, const PaintTable& paints);
  // An axis-aligned rectangle in device pixels.
  void fill_rect(const bezier::Rect& rect, const Paint& paint, BlendMode blend, std::optional<Mask> mask,
                 const PaintTable& paints);
  void push_clip_path(const std::vector<bezier::PathEl>& path, FillRule rule, const bezier::Affine& transform,
                      std::optional<std::uint8_t> aliasing);
  void pop_clip_path();
  void push_layer(const std::vector<bezier::PathEl>* clip_path, FillRule rule, const bezier::Affine& transform,
                  BlendMode blend, float opacity, std::optional<std::uint8_t> aliasing, std::optional<Mask> mask,
                  std::optional<Filter> filter);
  void pop_layer();
  void reset();
  void flush() {}

  bool coverage_full() const { return coverage_full_; }
  void set_max_coverage(std::uint64_t limit) { max_coverage_ = limit; }
  // The bytes the budget counts now: twice the picture's pixels, the coverage
  // bytes of drawn paths and of pushed clips, and 16 bytes per recorded
  // command.
  std::uint64_t counted_bytes() const;
  std::uint32_t layer_id_next() const { return layer_id_next_; }

  // Renders every wide tile into `out` (width x height premultiplied RGBA8).
  void rasterize(std::span<std::uint8_t> out, std::uint16_t width, std::uint16_t height, const PaintTable& paints,
                 const ImageRegistry& images);

 private:
  // Whether one more operation fits the budget; sets the flag when not.
  bool admit();
  fennic_common::RectU16 canvas_box() const { return {0, 0, width_, height_}; }
  void sync_command_count();

  fennic_common::Wide wide_;
  fennic_common::ClipContext clip_context_;
  fennic_common::StripGenerator strip_generator_;
  fennic_common::StripStorage strip_storage_;
  Level level_;
  std::uint32_t layer_id_next_ = 0;
  fennic_common::RenderGraph render_graph_;
  bool coverage_full_ = false;
  std::uint64_t max_coverage_ = ~std::uint64_t{0};
  std::uint16_t width_;
  std::uint16_t height_;
};

// The pixel box of a path's control points under a transform, clamped to
// 0..65535 (NaN coordinates never replace a value).
fennic_common::RectU16 control_box(const std::vector<bezier::PathEl>& path, const bezier::Affine& transform);

}  // namespace sarnitex::fennic_cpu
