#include "fennic_cpu/dispatcher.hpp"

#include <algorithm>
#include <cmath>

#include "fennic_cpu/region.hpp"

namespace sarnitex::fennic_cpu {

namespace fc = fennic_common;
using fc::internal_error;
using fc::RectU16;

namespace {

constexpr std::uint64_t kHardLimit = std::uint64_t{1} << 31;

double nan_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double nan_max(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

std::uint16_t to_u16(double v) {
  v = nan_min(nan_max(v, 0.0), 65535.0);
  return static_cast<std::uint16_t>(v);
}

RectU16 intersect(RectU16 a, RectU16 b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

}  // namespace

RectU16 control_box(const std::vector<bezier::PathEl>& path, const bezier::Affine& t) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = false;
  for (const auto& el : path) {
    if (el.kind == bezier::PathElKind::ClosePath) continue;
    for (int i = 0; i < el.point_count(); ++i) {
      const bezier::Point p = t.apply(el.p[i]);
      x0 = nan_min(x0, p.x), y0 = nan_min(y0, p.y), x1 = nan_max(x1, p.x), y1 = nan_max(y1, p.y);
      any = true;
    }
  }
  if (!any) return {65535, 65535, 0, 0};
  return {to_u16(x0), to_u16(y0), to_u16(std::ceil(x1)), to_u16(std::ceil(y1))};
}

SingleThreadedDispatcher::SingleThreadedDispatcher(std::uint16_t width, std::uint16_t height, Level level)
    : wide_(width, height), strip_generator_(width, height, level), level_(level), width_(width), height_(height) {
  strip_storage_.generation_mode = fc::GenerationMode::replace();
  render_graph_.reset(width, height);
}

std::uint64_t SingleThreadedDispatcher::counted_bytes() const {
  return 2 * std::uint64_t{width_} * height_ + strip_storage_.alphas.size() + clip_context_.storage.alphas.size() +
         16 * wide_.recorded_commands;
}

bool SingleThreadedDispatcher::admit() {
  if (counted_bytes() < std::min(max_coverage_, kHardLimit)) return true;
  coverage_full_ = true;
  return false;
}

void SingleThreadedDispatcher::sync_command_count() {
  std::uint64_t n = 0;
  for (const auto& t : wide_.tiles) n += t.cmds.size();
  wide_.recorded_commands = n;
}

void SingleThreadedDispatcher::fill_path(const std::vector<bezier::PathEl>& path, FillRule rule,
                                         const bezier::Affine& transform, const Paint& paint, BlendMode blend,
                                         std::optional<std::uint8_t> aliasing, std::optional<Mask> mask,
                                         const PaintTable& paints) {
  if (!admit()) return;
  const auto clip = clip_context_.current();
  strip_generator_.fill_path(path, transform, rule, clip ? clip->bbox : canvas_box(), aliasing, strip_storage_, clip);
  wide_.generate(strip_storage_.strips, paint, blend, std::move(mask), paints);
}

void SingleThreadedDispatcher::stroke_path(const std::vector<bezier::PathEl>& path, const bezier::Stroke& stroke,
                                           const bezier::Affine& transform, const Paint& paint, BlendMode blend,
                                           std::optional<std::uint8_t> aliasing, std::optional<Mask> mask,
                                           const PaintTable& paints) {
  if (!admit()) return;
  const auto clip = clip_context_.current();
  strip_generator_.stroke_path(path, stroke, transform, clip ? clip->bbox : canvas_box(), aliasing, strip_storage_,
                               clip);
  wide_.generate(strip_storage_.strips, paint, blend, std::move(mask), paints);
}

void SingleThreadedDispatcher::fill_rect(const bezier::Rect& rect, const Paint& paint, BlendMode blend,
                                         std::optional<Mask> mask, const PaintTable& paints) {
  if (!admit()) return;
  const auto clip = clip_context_.current();
  fc::generate_rect_strips(strip_generator_, rect, strip_storage_, clip);
  wide_.generate(strip_storage_.strips, paint, blend, std::move(mask), paints);
}

void SingleThreadedDispatcher::push_clip_path(const std::vector<bezier::PathEl>& path, FillRule rule,
                                              const bezier::Affine& transform,
                                              std::optional<std::uint8_t> aliasing) {
  const auto clip = clip_context_.current();
  clip_context_.begin_push();
  // A clip that does not fit the budget lets nothing through until it is
  // popped: the picture stays short of what was dropped instead of gaining
  // content outside the clip.
  if (!admit()) {
    clip_context_.finish_push({0, 0, 0, 0});
    return;
  }
  RectU16 box = control_box(path, transform);
  if (clip)
    box = intersect(box, clip->bbox);
  else
    box.x1 = std::min(box.x1, width_), box.y1 = std::min(box.y1, height_);
  strip_generator_.fill_path(path, transform, rule, box, aliasing, clip_context_.temp_storage, clip);
  clip_context_.finish_push(box);
}

void SingleThreadedDispatcher::pop_clip_path() {
  if (clip_context_.clip_stack.empty()) internal_error("clip stack underflowed");
  clip_context_.pop();
}

void SingleThreadedDispatcher::push_layer(const std::vector<bezier::PathEl>* clip_path, FillRule rule,
                                          const bezier::Affine& transform, BlendMode blend, float opacity,
                                          std::optional<std::uint8_t> aliasing, std::optional<Mask> mask,
                                          std::optional<Filter> filter) {
  ++layer_id_next_;
  std::optional<std::span<const fc::Strip>> clip_strips;
  std::vector<fc::Strip> strips;
  if (clip_path) {
    if (admit()) {
      const auto clip = clip_context_.current();
      strip_generator_.fill_path(*clip_path, transform, rule, clip ? clip->bbox : canvas_box(), aliasing,
                                 strip_storage_, clip);
      strips = strip_storage_.strips;
      clip_strips = strips;
    }
  }
  wide_.push_layer(layer_id_next_, clip_strips, blend, opacity, std::move(mask), std::move(filter), transform,
                   &render_graph_);
  sync_command_count();
}

void SingleThreadedDispatcher::pop_layer() {
  if (wide_.layer_stack.empty()) internal_error("no layer to pop");
  wide_.pop_layer(&render_graph_);
  sync_command_count();
}

void SingleThreadedDispatcher::reset() {
  wide_.reset();
  clip_context_ = fc::ClipContext{};
  strip_generator_.line_buf.clear();
  strip_storage_.clear();
  render_graph_.reset(width_, height_);
  layer_id_next_ = 0;
  coverage_full_ = false;
}

void SingleThreadedDispatcher::rasterize(std::span<std::uint8_t> out, std::uint16_t width, std::uint16_t height,
                                         const PaintTable& paints, const ImageRegistry& images) {
  if (render_graph_.has_filters) internal_error("not implemented: filtered layers are not rendered");
  std::vector<Region> regions = split_regions(width, height, 0, 0, width, height, out);
  FineRasterizer fine(level_);
  const std::span<const std::uint8_t> alphas(strip_storage_.alphas);
  for (Region& r : regions) {
    if (r.x >= wide_.width_tiles() || r.y >= wide_.height_tiles())
      internal_error("attempted to access out-of-bounds wide tile");
    const fc::WideTile& t = wide_.get(r.x, r.y);
    fine.set_tile(r.x, r.y);
    fine.fill_top(t.bg.premul_u8.to_u32());
    for (const fc::Cmd& c : t.cmds) fine.run_command(c, alphas, paints, images, wide_.attrs);
    fine.pack_into_region(r);
  }
}

}  // namespace sarnitex::fennic_cpu
