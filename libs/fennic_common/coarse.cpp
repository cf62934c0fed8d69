#include "fennic_common/coarse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sarnitex::fennic_common {

namespace {
constexpr std::uint64_t kNoIndex = std::numeric_limits<std::uint64_t>::max();

std::uint32_t ceil_div256(std::uint32_t v) { return (v + 255) / 256; }
}  // namespace

bool is_destructive(ComposeMode m) {
  switch (m) {
    case ComposeMode::Clear:
    case ComposeMode::Copy:
    case ComposeMode::SrcIn:
    case ComposeMode::DestIn:
    case ComposeMode::SrcOut:
    case ComposeMode::DestAtop: return true;
    default: return false;
  }
}

bool layer_needs_buf(BlendMode blend, float opacity, bool has_mask, bool has_filter, bool has_clip) {
  return blend.mix != MixMode::Normal || blend.compose != ComposeMode::SrcOver || has_mask || has_filter ||
         !(opacity == 1.0f) || !has_clip;
}

// ---- Cmd ----

Cmd::Cmd(const Cmd& o) : tag_(o.tag_), flag_(o.flag_), x_(o.x_), width_(o.width_), p_(o.p_) {
  if (tag_ == Tag::Filter) p_.box = new cmd::Filter(o.filter());
  if (tag_ == Tag::Mask) p_.box = new cmd::Mask(o.mask());
}

Cmd::Cmd(Cmd&& o) noexcept : tag_(o.tag_), flag_(o.flag_), x_(o.x_), width_(o.width_), p_(o.p_) {
  if (boxed()) o.p_.box = nullptr;
}

Cmd& Cmd::operator=(const Cmd& o) {
  if (this != &o) *this = Cmd(o);
  return *this;
}

Cmd& Cmd::operator=(Cmd&& o) noexcept {
  if (this == &o) return *this;
  release();
  tag_ = o.tag_;
  flag_ = o.flag_;
  x_ = o.x_;
  width_ = o.width_;
  p_ = o.p_;
  if (boxed()) o.p_.box = nullptr;
  return *this;
}

void Cmd::release() noexcept {
  if (tag_ == Tag::Filter) delete static_cast<cmd::Filter*>(p_.box);
  if (tag_ == Tag::Mask) delete static_cast<cmd::Mask*>(p_.box);
  if (boxed()) p_.box = nullptr;
}

void Cmd::check(Tag t) const {
  if (tag_ != t || (boxed() && p_.box == nullptr)) internal_error("a command read as another kind");
}

const cmd::Filter& Cmd::filter() const {
  check(Tag::Filter);
  return *static_cast<const cmd::Filter*>(p_.box);
}

const cmd::Mask& Cmd::mask() const {
  check(Tag::Mask);
  return *static_cast<const cmd::Mask*>(p_.box);
}

// ---- LayerRangeMap ----

LayerCommandRanges* LayerRangeMap::find(std::uint32_t id) {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].id == id) return &entries_[i].ranges;
  return nullptr;
}

void LayerRangeMap::set(std::uint32_t id, LayerCommandRanges r) {
  if (auto* e = find(id)) {
    *e = r;
    return;
  }
  entries_.push_back({id, r});
}

void LayerRangeMap::reset_to(std::uint32_t id) {
  entries_.clear();
  entries_.push_back({id, {}});
}

// ---- NeedsBufLayerStack ----

void NeedsBufLayerStack::push(LayerKind kind) {
  if (len == stack.size()) {
    stack.push_back({{}, kind});
  } else {
    stack[len].kind = kind;
    stack[len].occupied_tiles.clear();
  }
  ++len;
}

LayerKindAndOccupiedTiles& NeedsBufLayerStack::top() {
  if (len == 0) internal_error("no layer needing a buffer is open");
  return stack[len - 1];
}

// ---- WideTile ----

WideTile::WideTile(std::uint16_t tx, std::uint16_t ty) : x(tx), y(ty) {
  layer_cmd_ranges.reset_to(0);
  layer_ids.push_back(LayerKind::regular(0));
  push_buf_indices.push_back(kNoIndex);
}

void WideTile::push_pending_bufs(std::uint64_t tile_index, NeedsBufLayerStack& stack) {
  const std::uint64_t pushed = n_bufs - n_clip;
  if (pushed > stack.len) internal_error("more layer buffers pushed than layers need");
  for (std::size_t k = pushed; k < stack.len; ++k) {
    auto& entry = stack.stack[k];
    entry.occupied_tiles.push_back(tile_index);
    const std::uint64_t c = cmds.size();
    if (entry.kind.tag == LayerKind::Tag::Filtered) layer_cmd_ranges.set(entry.kind.id, {{c, c + 1}, {c + 1, c + 1}});
    cmds.push_back(cmd::PushBuf{entry.kind, false});
    layer_ids.push_back(entry.kind);
    ++n_bufs;
  }
}

void WideTile::push_clip(std::uint32_t layer_id, std::uint64_t tile_index, NeedsBufLayerStack& stack) {
  if (!is_drawable()) return;
  if (pending_bufs(stack)) push_pending_bufs(tile_index, stack);
  const std::uint64_t c = cmds.size();
  if (auto* r = layer_cmd_ranges.find(layer_id)) {
    r->full_range.end = c + 1;
    r->render_range = {c + 1, c + 1};
  }
  cmds.push_back(cmd::PushBuf{LayerKind::clip(layer_id), false});
  layer_ids.push_back(LayerKind::clip(layer_id));
  ++n_clip;
  ++n_bufs;
}

void WideTile::push_zero_clip(std::uint32_t layer_id) {
  if (in_clipped_filter_layer) cmds.push_back(cmd::PushZeroClip{layer_id});
  ++n_zero_clip;
}

void WideTile::pop_zero_clip() {
  if (in_clipped_filter_layer) cmds.push_back(cmd::PopZeroClip{});
  --n_zero_clip;
}

void WideTile::pop_buf() {
  if (layer_ids.size() < 2) internal_error("attempted to pop a buffer of the root layer");
  const LayerKind p = layer_ids.back();
  layer_ids.pop_back();
  std::uint32_t b = layer_ids.back().id;
  if (b == p.id) b = layer_ids.size() >= 2 ? layer_ids[layer_ids.size() - 2].id : layer_ids[0].id;
  if (!cmds.empty() && cmds.back().is<cmd::PushBuf>()) {
    cmds.pop_back();
  } else {
    const std::uint64_t c = cmds.size();
    if (auto* r = layer_cmd_ranges.find(p.id)) r->full_range.end = c + 1;
    if (auto* r = layer_cmd_ranges.find(b)) {
      r->full_range.end = c + 1;
      r->render_range.end = c + 1;
    }
    cmds.push_back(cmd::PopBuf{});
  }
  --n_bufs;
}

void WideTile::pop_clip() {
  if (!is_drawable()) return;
  pop_buf();
  --n_clip;
}

void WideTile::clip_strip(const CmdClipAlphaFill& c) {
  if (n_zero_clip != 0 || c.width == 0) return;
  if (!cmds.empty() && cmds.back().is<cmd::PushBuf>()) return;
  cmds.push_back(cmd::ClipStrip{c});
}

void WideTile::clip_fill(const CmdClipFill& c) {
  if (n_zero_clip != 0 || c.width == 0) return;
  if (!cmds.empty() && cmds.back().is<cmd::PushBuf>()) return;
  cmds.push_back(cmd::ClipFill{c});
}

void WideTile::reset() {
  bg = PremulColor{};
  cmds.clear();
  n_zero_clip = n_clip = n_bufs = 0;
  in_clipped_filter_layer = false;
  layer_ids.truncate(1);
  layer_cmd_ranges.reset_to(0);
  push_buf_indices.clear();
  push_buf_indices.push_back(kNoIndex);
  surface_is_blend_target = false;
  last_batch_end = 0;
  had_filter_layer = false;
}

// ---- Wide ----

Wide::Wide(std::uint16_t w, std::uint16_t h) : width(w), height(h) {
  const std::uint16_t cols = width_tiles(), rows = height_tiles();
  tiles.reserve(std::size_t{cols} * rows);
  for (std::uint16_t y = 0; y < rows; ++y)
    for (std::uint16_t x = 0; x < cols; ++x)
      tiles.emplace_back(static_cast<std::uint16_t>(x * 256), static_cast<std::uint16_t>(y * 4));
}

std::uint64_t Wide::index(std::uint16_t x, std::uint16_t y) const {
  if (x >= width_tiles() || y >= height_tiles()) internal_error("attempted to access out-of-bounds wide tile");
  return std::uint64_t{y} * width_tiles() + x;
}

WideTile& Wide::get(std::uint16_t x, std::uint16_t y) { return tiles[index(x, y)]; }
const WideTile& Wide::get(std::uint16_t x, std::uint16_t y) const { return tiles[index(x, y)]; }

WideTilesBbox Wide::drawing_bbox() const {
  if (clipped_filter_layer_depth != 0) return clipped_filter_bbox;
  if (clip_stack.empty()) return viewport();
  return clip_stack.back().clip_bbox;
}

void Wide::before_command(WideTile& t, std::uint64_t idx) {
  if (!t.pending_bufs(layers_needing_buf_stack)) return;
  const std::size_t before = t.cmds.size();
  t.push_pending_bufs(idx, layers_needing_buf_stack);
  recorded_commands += t.cmds.size() - before;
}

void Wide::note_command(WideTile& t) {
  const std::uint64_t c = t.cmds.size();
  if (auto* r = t.layer_cmd_ranges.find(current_layer_id())) {
    r->full_range.end = c + 1;
    if (r->render_range.start >= r->render_range.end) r->render_range.start = c;
    r->render_range.end = c + 1;
  }
}

void Wide::add_fill(std::uint16_t tx, std::uint16_t ty, const CmdFill& c, const PaintTable& paints) {
  tiles_dirty = true;
  const std::uint64_t idx = index(tx, ty);
  WideTile& t = tiles[idx];
  if (!t.is_drawable()) return;
  before_command(t, idx);
  if (c.attrs_idx >= attrs.fill.size()) internal_error("fill attribute index out of range");
  const FillAttrs& a = attrs.fill[c.attrs_idx];
  // Only a plain source-over fill may stand for everything below it: an
  // opaque Multiply or DestOut fill depends on what it covers.
  if (enable_bg_optimization && a.blend_mode.is_default() && !a.mask && c.x == 0 && c.width == 256 &&
      t.n_clip == 0 && t.n_bufs == 0 && !t.had_filter_layer && paint_is_opaque(a.paint, paints)) {
    recorded_commands -= std::min<std::uint64_t>(recorded_commands, t.cmds.size());
    t.cmds.clear();
    t.layer_cmd_ranges.reset_to(current_layer_id());
    if (const auto* solid = std::get_if<PremulColor>(&a.paint)) {
      t.bg = *solid;
      return;
    }
    t.bg = PremulColor{};
  }
  note_command(t);
  t.cmds.push_back(cmd::Fill{c});
  ++recorded_commands;
}

void Wide::add_alpha_fill(std::uint16_t tx, std::uint16_t ty, const CmdAlphaFill& c) {
  tiles_dirty = true;
  const std::uint64_t idx = index(tx, ty);
  WideTile& t = tiles[idx];
  if (!t.is_drawable()) return;
  before_command(t, idx);
  note_command(t);
  t.cmds.push_back(cmd::AlphaFill{c});
  ++recorded_commands;
}

void Wide::push_layer(std::uint32_t layer_id, std::optional<std::span<const Strip>> clip_strips, BlendMode blend,
                      float opacity, std::optional<Mask> mask, std::optional<Filter> filter,
                      const bezier::Affine& clip_transform, RenderGraph* graph) {
  tiles_dirty = true;
  const bool has_clip = clip_strips.has_value();
  if (filter) {
    if (graph) {
      const std::uint64_t node = graph->add_filter_layer(layer_id, *filter, clip_transform, filter_node_stack.back());
      filter_node_stack.push_back(node);
    } else {
      filter_node_stack.push_back(0);
    }
    if (has_clip) {
      if (clipped_filter_layer_depth == 0) clipped_filter_bbox = drawing_bbox();
      ++clipped_filter_layer_depth;
    }
  }
  if (layer_needs_buf(blend, opacity, mask.has_value(), filter.has_value(), has_clip)) {
    layers_needing_buf_stack.push(filter ? LayerKind::filtered(layer_id) : LayerKind::regular(layer_id));
    if (is_destructive(blend.compose) || clipped_filter_layer_depth != 0) {
      const WideTilesBbox b = drawing_bbox();
      for (std::uint16_t y = b.bbox.y0; y < b.bbox.y1; ++y)
        for (std::uint16_t x = b.bbox.x0; x < b.bbox.x1; ++x) {
          const std::uint64_t idx = index(x, y);
          WideTile& t = tiles[idx];
          if (t.pending_bufs(layers_needing_buf_stack)) t.push_pending_bufs(idx, layers_needing_buf_stack);
          // Inside a clipped filtered layer, tiles that its clips exclude
          // still record their drawing (the filter may carry it into view)
          // until the outermost such layer ends; tiles that clips outside
          // it exclude record nothing.
          if (filter.has_value() && has_clip && t.n_zero_clip == 0) t.in_clipped_filter_layer = true;
        }
    }
  }
  if (has_clip) push_clip(*clip_strips, layer_id);
  Layer l;
  l.layer_id = layer_id;
  l.clip = has_clip;
  l.blend_mode = blend;
  l.opacity = opacity;
  l.mask = std::move(mask);
  l.filter = std::move(filter);
  layer_stack.push_back(std::move(l));
}

void Wide::zero_clip_row(std::uint16_t from, std::uint16_t to, std::uint16_t row, std::uint32_t id) {
  for (std::uint32_t x = from; x < to; ++x) get(static_cast<std::uint16_t>(x), row).push_zero_clip(id);
}

void Wide::zero_pop_row(std::uint16_t from, std::uint16_t to, std::uint16_t row) {
  for (std::uint32_t x = from; x < to; ++x) get(static_cast<std::uint16_t>(x), row).pop_zero_clip();
}

void Wide::push_clip(std::span<const Strip> s, std::uint32_t layer_id) {
  const std::size_t n = s.size();
  const std::span<const Strip> sp(s);
  WideTilesBbox p{{0, 0, 0, 0}};
  if (n >= 2) {
    std::uint32_t x0 = 65535, x1 = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      x0 = std::min<std::uint32_t>(x0, s[i].x / 256u);
      x1 = std::max<std::uint32_t>(x1, ceil_div256(std::uint32_t{s[i].x} + strip_width(sp, i)));
    }
    p.bbox = {static_cast<std::uint16_t>(x0), s[0].strip_y(), static_cast<std::uint16_t>(x1),
              static_cast<std::uint16_t>(s[n - 1].strip_y() + 1)};
  }
  WideTilesBbox c;
  if (clipped_filter_layer_depth != 0)
    c = clipped_filter_bbox;
  else
    c = p.intersect(clip_stack.empty() ? viewport() : clip_stack.back().clip_bbox);
  const auto& cb = c.bbox;
  if (!c.is_empty()) {
    std::uint16_t cx = cb.x0, cy = cb.y0;
    bool ended = false;
    for (std::size_t i = 0; i + 1 < n && !ended; ++i) {
      const std::uint16_t r = s[i].strip_y();
      if (r < cy) continue;
      while (cy < std::min(r, cb.y1)) {
        zero_clip_row(cx, cb.x1, cy, layer_id);
        cx = cb.x0;
        ++cy;
      }
      if (cy >= cb.y1) {
        ended = true;
        break;
      }
      const auto xs = static_cast<std::uint16_t>(std::min<std::uint32_t>(s[i].x / 256u, cb.x1));
      if (cx < xs) {
        if (!s[i].fill_gap()) zero_clip_row(cx, xs, cy, layer_id);
        cx = xs;
      }
      const auto xe = static_cast<std::uint16_t>(
          std::min<std::uint32_t>(ceil_div256(std::uint32_t{s[i].x} + strip_width(sp, i)), cb.x1));
      for (std::uint32_t x = cx; x < xe; ++x)
        tiles[index(static_cast<std::uint16_t>(x), cy)].push_clip(layer_id, index(static_cast<std::uint16_t>(x), cy),
                                                                   layers_needing_buf_stack);
      cx = std::max(cx, xe);
    }
    while (cy < cb.y1) {
      zero_clip_row(cx, cb.x1, cy, layer_id);
      cx = cb.x0;
      ++cy;
    }
  }
  std::vector<Strip> owned;
  if (!spare_strips_.empty()) {
    owned = std::move(spare_strips_.back());
    spare_strips_.pop_back();
  }
  owned.assign(s.begin(), s.end());
  clip_stack.push_back({c, std::move(owned), 0});
}

void Wide::pop_clip() {
  if (clip_stack.empty()) internal_error("clip stack underflowed");
  Clip clip = std::move(clip_stack.back());
  clip_stack.pop_back();
  const auto& cb = clip.clip_bbox.bbox;
  const auto& s = clip.strips;
  const std::span<const Strip> sp(s);
  const std::size_t n = s.size();
  std::uint32_t k = 0;
  std::uint32_t base = 0;
  if (n > 0) {
    k = static_cast<std::uint32_t>(attrs.clip.size());
    base = s[0].alpha_idx();
    attrs.clip.push_back({base, clip.thread_idx});
  }
  if (clip.clip_bbox.is_empty()) {
    release_strips(std::move(clip.strips));
    return;
  }
  std::uint16_t cx = cb.x0, cy = cb.y0;
  bool pending = false;
  auto pop_pending = [&] {
    if (pending) {
      get(cx, cy).pop_clip();
      ++cx;
      pending = false;
    }
  };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint16_t r = s[i].strip_y();
    if (r < cy) continue;
    bool ended = false;
    while (cy < std::min(r, cb.y1)) {
      pop_pending();
      zero_pop_row(cx, cb.x1, cy);
      cx = cb.x0;
      ++cy;
    }
    if (cy >= cb.y1) ended = true;
    if (ended) break;
    const auto xs = static_cast<std::uint16_t>(std::min<std::uint32_t>(s[i].x / 256u, cb.x1));
    if (cx < xs) {
      pop_pending();
      if (!s[i].fill_gap()) zero_pop_row(cx, xs, cy);
      cx = xs;
    }
    // Coverage of the strip.
    std::uint32_t x = s[i].x;
    std::uint32_t xe = x + strip_width(sp, i);
    std::uint32_t c = s[i].alpha_idx();
    const std::uint32_t left = std::uint32_t{cb.x0} * 256;
    if (x < left) {
      c += 4 * (left - x);
      x = left;
      xe = std::max(xe, left);
    }
    const std::uint32_t t_end = std::min<std::uint32_t>(ceil_div256(xe), cb.x1);
    for (std::uint32_t t = std::max<std::uint32_t>(s[i].x / 256u, cb.x0); t < t_end; ++t) {
      if (cx < t) {
        if (pending) get(cx, cy).pop_clip();
        pending = false;
        cx = static_cast<std::uint16_t>(t);
      }
      const std::uint32_t w = std::min((t + 1) * 256, xe) - x;
      if (w > 0)
        get(static_cast<std::uint16_t>(t), cy)
            .clip_strip({static_cast<std::uint16_t>(x % 256), static_cast<std::uint16_t>(w), c - base, k});
      x += w;
      c += 4 * w;
      pending = true;
    }
    // The gap after the strip, when it lies inside the clip.
    const Strip& next = s[i + 1];
    if (next.fill_gap() && next.strip_y() == r && cx < cb.x1) {
      const std::uint32_t x2 = next.x;
      const std::int64_t wi =
          static_cast<std::int64_t>(std::min<std::uint32_t>((std::uint32_t{cx} + 1) * 256, x2)) - static_cast<std::int64_t>(xe);
      if (wi > 0 && wi < 256)
        get(cx, cy).clip_fill({static_cast<std::uint16_t>(xe % 256), static_cast<std::uint16_t>(wi)});
      if (x2 != 65535 && x2 > (std::uint32_t{cx} + 1) * 256) {
        if (pending) get(cx, cy).pop_clip();
        pending = false;
        cx = static_cast<std::uint16_t>(x2 / 256);
        if (cx < cb.x1 && x2 % 256 > 0) get(cx, cy).clip_fill({0, static_cast<std::uint16_t>(x2 % 256)});
      }
    }
  }
  pop_pending();
  while (cy < cb.y1) {
    zero_pop_row(cx, cb.x1, cy);
    cx = cb.x0;
    ++cy;
  }
  release_strips(std::move(clip.strips));
}

void Wide::release_strips(std::vector<Strip>&& strips) {
  strips.clear();
  spare_strips_.push_back(std::move(strips));
}

void Wide::pop_layer(RenderGraph* graph) {
  tiles_dirty = true;
  if (layer_stack.empty()) internal_error("no layer to pop");
  Layer layer = std::move(layer_stack.back());
  layer_stack.pop_back();
  if (layer.filter) {
    const std::uint64_t node = filter_node_stack.size() > 1 ? filter_node_stack.back() : 0;
    if (filter_node_stack.size() > 1) filter_node_stack.pop_back();
    if (graph) {
      for (auto& rn : graph->nodes) {
        auto* fl = std::get_if<FilterLayerNode>(&rn.kind);
        if (rn.id != node || !fl) continue;
        // Widen the box by the filter's reach, mapped by the transform's
        // linear part, in whole pixels and then whole wide tiles.
        const bezier::Rect er = layer.filter->graph ? layer.filter->graph->expansion_rect : bezier::Rect{};
        const bezier::Affine& m = fl->transform;
        double xs[4], ys[4];
        const double px[4] = {er.x0, er.x1, er.x0, er.x1}, py[4] = {er.y0, er.y0, er.y1, er.y1};
        for (int j = 0; j < 4; ++j) {
          xs[j] = m.a * px[j] + m.c * py[j];
          ys[j] = m.b * px[j] + m.d * py[j];
        }
        const double bx0 = *std::min_element(xs, xs + 4), bx1 = *std::max_element(xs, xs + 4);
        const double by0 = *std::min_element(ys, ys + 4), by1 = *std::max_element(ys, ys + 4);
        auto margin = [](double v) -> std::uint32_t {
          const double c = std::ceil(std::max(v, 0.0));
          return !(c < 65535) ? 65535u : static_cast<std::uint32_t>(c);
        };
        const std::uint32_t ml = margin(-bx0), mt = margin(-by0), mr = margin(bx1), mb = margin(by1);
        auto sub = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0u; };
        const auto& lb = layer.wtile_bbox.bbox;
        WideTilesBbox grown{{static_cast<std::uint16_t>(sub(lb.x0, (ml + 255) / 256)),
                             static_cast<std::uint16_t>(sub(lb.y0, (mt + 3) / 4)),
                             static_cast<std::uint16_t>(std::min<std::uint32_t>(lb.x1 + (mr + 255) / 256, 65535)),
                             static_cast<std::uint16_t>(std::min<std::uint32_t>(lb.y1 + (mb + 3) / 4, 65535))}};
        grown = grown.intersect(viewport());
        if (clipped_filter_layer_depth != 0)
          grown = grown.intersect(clipped_filter_bbox);
        else if (!clip_stack.empty())
          grown = grown.intersect(clip_stack.back().clip_bbox);
        layer.wtile_bbox = grown;
        fl->wtile_bbox = grown;
        graph->record_execution(node);
        for (std::uint16_t y = grown.bbox.y0; y < grown.bbox.y1; ++y)
          for (std::uint16_t x = grown.bbox.x0; x < grown.bbox.x1; ++x) {
            const std::uint64_t idx = index(x, y);
            WideTile& t = tiles[idx];
            // A tile that the enclosing clips exclude entirely shows nothing
            // of the filtered layer.
            if (!t.is_drawable()) continue;
            if (t.pending_bufs(layers_needing_buf_stack)) t.push_pending_bufs(idx, layers_needing_buf_stack);
            t.had_filter_layer = true;
            t.cmds.push_back(cmd::Filter{layer.layer_id, *layer.filter});
          }
        break;
      }
    }
  }
  if (!layer_stack.empty()) layer_stack.back().wtile_bbox.union_with(layer.wtile_bbox);
  if (layer.clip) pop_clip();
  if (layer_needs_buf(layer.blend_mode, layer.opacity, layer.mask.has_value(), layer.filter.has_value(), layer.clip)) {
    auto& entry = layers_needing_buf_stack.top();
    for (const std::uint64_t idx : entry.occupied_tiles) {
      WideTile& t = tiles[idx];
      const bool untouched = !t.cmds.empty() && t.cmds.back().is<cmd::PushBuf>();
      if (untouched) {
        if (is_destructive(layer.blend_mode.compose)) t.cmds.push_back(cmd::Blend{layer.blend_mode});
      } else {
        if (layer.mask) t.cmds.push_back(cmd::Mask{*layer.mask});
        if (!(layer.opacity == 1.0f)) t.cmds.push_back(cmd::Opacity{layer.opacity});
        t.cmds.push_back(cmd::Blend{layer.blend_mode});
      }
      t.pop_buf();
    }
    --layers_needing_buf_stack.len;
  }
  if (layer.filter && layer.clip && clipped_filter_layer_depth > 0) {
    --clipped_filter_layer_depth;
    if (clipped_filter_layer_depth == 0)
      for (auto& t : tiles) t.in_clipped_filter_layer = false;
  }
}

void Wide::reset() {
  if (tiles_dirty) {
    for (auto& t : tiles) t.reset();
    tiles_dirty = false;
  }
  attrs.fill.clear();
  attrs.clip.clear();
  layer_stack.clear();
  for (auto& c : clip_stack) release_strips(std::move(c.strips));
  clip_stack.clear();
  layers_needing_buf_stack.len = 0;
  filter_node_stack.resize(1);
  clipped_filter_layer_depth = 0;
  clipped_filter_bbox = {};
  batch_count = 0;
  recorded_commands = 0;
}

}  // namespace sarnitex::fennic_common
