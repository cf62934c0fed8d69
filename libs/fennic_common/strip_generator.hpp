#pragma once
// The strip generator: the scratch memory with which one canvas turns paths
// into strips, and the chain from a path's lines to its strips (tiles,
// sorting, strip generation and, under a clip, clip intersection).
#include <cstdint>
#include <optional>
#include <vector>

#include "bezier/path.hpp"
#include "bezier/stroke.hpp"
#include "fennic_common/clip.hpp"
#include "fennic_common/flatten.hpp"
#include "fennic_common/strip.hpp"
#include "fennic_common/tile.hpp"

namespace sarnitex::fennic_common {

class StripGenerator {
 public:
  StripGenerator(std::uint16_t width, std::uint16_t height, Level level);

  Level level;
  std::vector<Line> line_buf;
  FlattenCtx flatten_ctx;
  bezier::StrokeCtx stroke_ctx;
  StripStorage temp_storage;
  Tiles tiles;
  std::uint16_t width;
  std::uint16_t height;

  // Turns the lines in `line_buf` into strips in `storage`.
  void generate(std::optional<std::uint8_t> aliasing_threshold, StripStorage& storage, FillRule fill_rule,
                const std::optional<StripView>& clip);

  // Flattens a filled path into `line_buf` under the region of interest and
  // generates its strips.
  void fill_path(const std::vector<bezier::PathEl>& path, const bezier::Affine& transform, FillRule fill_rule,
                 RectU16 bbox, std::optional<std::uint8_t> aliasing_threshold, StripStorage& storage,
                 const std::optional<StripView>& clip);

  // Outlines a stroked path in user space, flattens the outline under the
  // transform and generates its strips with the non-zero rule.
  void stroke_path(const std::vector<bezier::PathEl>& path, const bezier::Stroke& style,
                   const bezier::Affine& transform, RectU16 bbox, std::optional<std::uint8_t> aliasing_threshold,
                   StripStorage& storage, const std::optional<StripView>& clip);
};

// Stroke tolerance in user space: 0.25 device pixel under the transform's
// largest stretch, never above 0.25 user units.
double stroke_tolerance(const bezier::Affine& transform);

// The outline of a stroked path in `ctx.output`; a non-finite first outline
// is redone once from a cleaned copy of the input.
void expand_stroke(const std::vector<bezier::PathEl>& path, const bezier::Stroke& style,
                   const bezier::Affine& transform, bezier::StrokeCtx& ctx);

// The repair pass: nearly straight curves become lines, and a cubic whose
// second control point sits on its end point gets it moved off by `tolerance`.
std::vector<bezier::PathEl> clean_stroke_input(const std::vector<bezier::PathEl>& path, double tolerance);

// The rectangle fast path.
void generate_rect_strips(StripGenerator& generator, const bezier::Rect& rect, StripStorage& target,
                          const std::optional<StripView>& clip);
void render_rect_strips(Level level, const bezier::Rect& rect, std::vector<Strip>& strips,
                        std::vector<std::uint8_t>& alphas);

}  // namespace sarnitex::fennic_common
