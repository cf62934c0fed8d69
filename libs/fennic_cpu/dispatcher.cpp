#include "fennic_cpu/dispatcher.hpp"

#include <algorithm>
#include <cmath>

#include "fennic_cpu/filter_stage.hpp"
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

namespace {

// Runs the rasterisation's drawing commands with filtered layers taken
// from the layer store: a filtered layer rendered earlier is not drawn
// again; its filtered pixels stand for everything from its buffer push to
// its filter command.
struct TileRunner {
  FineRasterizer& fine;
  std::span<const std::uint8_t> alphas;
  const PaintTable& paints;
  const ImageRegistry& images;
  const fc::CommandAttrs& attrs;
  LayerStore& store;

  // The position of the filter command of `layer` at or after `from`, or
  // the end of the list when the tile lies outside the layer's reach.
  static std::size_t filter_position(const fc::WideTile& t, std::size_t from, std::uint32_t layer) {
    for (std::size_t i = from; i < t.cmds.size(); ++i)
      if (t.cmds[i].is<fc::cmd::Filter>() && t.cmds[i].filter().layer_id == layer) return i;
    return t.cmds.size();
  }

  static bool is_filtered_push(const Cmd& c) {
    return c.is<fc::cmd::PushBuf>() && c.get<fc::cmd::PushBuf>().kind.tag == fc::LayerKind::Tag::Filtered;
  }

  // Commands [from, to) of tile (tx, ty).
  void run(const fc::WideTile& t, std::uint16_t tx, std::uint16_t ty, std::size_t from, std::size_t to) {
    using Tag = Cmd::Tag;
    for (std::size_t i = from; i < to; ++i) {
      const Cmd& c = t.cmds[i];
      switch (c.tag()) {
        case Tag::PushBuf: {
          if (!is_filtered_push(c)) {
            fine.run_command(c, alphas, paints, images, attrs);
            break;
          }
          const std::uint32_t id = c.get<fc::cmd::PushBuf>().kind.id;
          const std::size_t end = filter_position(t, i + 1, id);
          // A tile outside the layer's reach (its buffer was opened there
          // but nothing was drawn) takes the layer as it is: empty.
          if (end == t.cmds.size()) {
            fine.run_command(c, alphas, paints, images, attrs);
            break;
          }
          if (end >= to) internal_error("a filtered layer ends outside the commands it belongs to");
          // The buffers the skipped commands leave open (the layer's own,
          // and its clip buffer when it is clipped) are opened empty; the
          // filtered pixels go into the innermost.
          std::int64_t open = 1;
          for (std::size_t k = i + 1; k < end; ++k) {
            const Tag g = t.cmds[k].tag();
            if (g == Tag::PushBuf || g == Tag::PushZeroClip) ++open;
            if (g == Tag::PopBuf || g == Tag::PopZeroClip) --open;
            if (open < 1) internal_error("a filtered layer pops more buffers than it pushes");
          }
          for (std::int64_t k = 0; k < open; ++k) fine.push_buffer();
          if (const auto region = store.region(id, tx, ty)) fine.unpack_from_region(*region);
          i = end;
          break;
        }
        // A tile that a clip excludes entirely inside a clipped filtered
        // layer still records its drawing, since the filter may carry it
        // into view; what is drawn there is dropped at the clip's end.
        case Tag::PushZeroClip: fine.push_buffer(); break;
        case Tag::PopZeroClip:
          if (fine.depth() < 2) internal_error("a zero clip ends without its start");
          fine.pop_buffer();
          break;
        default: fine.run_command(c, alphas, paints, images, attrs);
      }
    }
  }
};

// Renders every filtered layer, innermost first, into a buffer of its own
// covering its tiles, filters it and keeps it in the store for the layers
// around it and for the picture.
void render_filtered_layers(TileRunner& runner, const fc::Wide& wide, const fc::RenderGraph& graph) {
  FilterScratch scratch;
  for (const std::uint64_t node_id : graph.node_execution_order) {
    const fc::FilterLayerNode* node = nullptr;
    for (const fc::RenderNode& n : graph.nodes)
      if (n.id == node_id) node = std::get_if<fc::FilterLayerNode>(&n.kind);
    if (!node) continue;
    const auto& box = node->wtile_bbox.bbox;
    const std::uint32_t left = std::uint32_t{box.x0} * 256, top = std::uint32_t{box.y0} * 4;
    const std::uint32_t right = std::min<std::uint32_t>(std::uint32_t{box.x1} * 256, wide.width);
    const std::uint32_t bottom = std::min<std::uint32_t>(std::uint32_t{box.y1} * 4, wide.height);
    if (box.x0 >= box.x1 || box.y0 >= box.y1 || left >= right || top >= bottom) continue;
    LayerBuffer fresh;
    fresh.tile_box = node->wtile_bbox;
    fresh.width = static_cast<std::uint16_t>(right - left);
    fresh.height = static_cast<std::uint16_t>(bottom - top);
    fresh.pixels.assign(std::size_t{fresh.width} * fresh.height, 0);
    runner.store.insert(node->layer_id, std::move(fresh));
    LayerBuffer& buffer = *runner.store.find(node->layer_id);
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer.pixels.data()),
                                        buffer.pixels.size() * 4);
    for (Region& r : split_regions(buffer.width, buffer.height, 0, 0, buffer.width, buffer.height, bytes)) {
      const auto tx = static_cast<std::uint16_t>(box.x0 + r.x), ty = static_cast<std::uint16_t>(box.y0 + r.y);
      const fc::WideTile& t = wide.get(tx, ty);
      std::size_t start = t.cmds.size();
      for (std::size_t i = 0; i < t.cmds.size() && start == t.cmds.size(); ++i)
        if (TileRunner::is_filtered_push(t.cmds[i]) && t.cmds[i].get<fc::cmd::PushBuf>().kind.id == node->layer_id)
          start = i;
      // A tile where the layer never opened a buffer stays transparent.
      if (start == t.cmds.size()) continue;
      const std::size_t end = TileRunner::filter_position(t, start + 1, node->layer_id);
      if (end == t.cmds.size()) continue;
      runner.fine.set_tile(tx, ty);
      runner.fine.reset_stack();
      runner.fine.push_buffer();
      runner.run(t, tx, ty, start + 1, end);
      runner.fine.pack_into_region(r);
    }
    if (auto done = apply_filter(node->filter, buffer, scratch, node->transform); !done)
      internal_error(done.error().message());
  }
}

}  // namespace

void SingleThreadedDispatcher::rasterize(std::span<std::uint8_t> out, std::uint16_t width, std::uint16_t height,
                                         const PaintTable& paints, const ImageRegistry& images) {
  FineRasterizer fine(level_);
  const std::span<const std::uint8_t> alphas(strip_storage_.alphas);
  LayerStore store;
  TileRunner runner{fine, alphas, paints, images, wide_.attrs, store};
  if (render_graph_.has_filters) render_filtered_layers(runner, wide_, render_graph_);
  std::vector<Region> regions = split_regions(width, height, 0, 0, width, height, out);
  for (Region& r : regions) {
    if (r.x >= wide_.width_tiles() || r.y >= wide_.height_tiles())
      internal_error("attempted to access out-of-bounds wide tile");
    const fc::WideTile& t = wide_.get(r.x, r.y);
    fine.set_tile(r.x, r.y);
    if (fine.draw_direct(t, r, alphas, paints, images, wide_.attrs)) continue;
    fine.reset_stack();
    fine.fill_top(t.bg.premul_u8.to_u32());
    runner.run(t, r.x, r.y, 0, t.cmds.size());
    fine.pack_into_region(r);
  }
}

}  // namespace sarnitex::fennic_cpu
