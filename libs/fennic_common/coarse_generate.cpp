// The walk from a path's strips to the wide tiles' fill commands.
#include <algorithm>

#include "fennic_common/coarse.hpp"

namespace sarnitex::fennic_common {

void Wide::generate(std::span<const Strip> strips, const Paint& paint, BlendMode blend_mode, std::optional<Mask> mask,
                    const PaintTable& paints) {
  if (strips.empty()) return;
  tiles_dirty = true;
  const std::uint32_t base = strips.front().alpha_idx();
  const auto attrs_idx = static_cast<std::uint32_t>(attrs.fill.size());
  attrs.fill.push_back(FillAttrs{0, paint, blend_mode, std::move(mask), base});
  const WideTilesBbox box = drawing_bbox();
  const RectU16 b = box.bbox;
  if (strips.size() == 1) return;

  const std::uint32_t cols = width_tiles(), rows = height_tiles();
  // Positions are kept in 32 bits so that every column of the widest
  // picture is reached.
  const std::uint32_t gap_limit = (std::uint32_t{width} + 255) / 256 * 256;
  auto tile_at = [&](std::uint32_t t, std::uint32_t row) -> void {
    if (t >= cols || row >= rows) internal_error("attempted to access out-of-bounds wide tile");
  };
  auto widen = [&](std::uint32_t t, std::uint32_t row) {
    if (layer_stack.empty()) return;
    layer_stack.back().wtile_bbox.union_with(
        {{static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(t + 1),
          static_cast<std::uint16_t>(row + 1)}});
  };

  for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
    const Strip& s = strips[i];
    const Strip& n = strips[i + 1];
    const std::uint32_t row = s.strip_y();
    if (s.x >= width || row < b.y0) continue;
    if (row >= b.y1) break;
    // The run.
    std::uint32_t col = s.alpha_idx() / 4;
    const std::uint32_t ncol = n.alpha_idx() / 4;
    const std::uint32_t w = ncol > col ? ncol - col : 0;
    const std::uint32_t end = std::uint32_t{s.x} + w;
    std::uint32_t cur = std::max<std::uint32_t>(s.x, std::uint32_t{b.x0} * 256);
    col += cur - s.x;
    const std::uint32_t t_end_run = std::min<std::uint32_t>((end + 255) / 256, b.x1);
    for (std::uint32_t t = std::max<std::uint32_t>(s.x / 256, b.x0); t < t_end_run && cur < end; ++t) {
      const std::uint32_t stop = std::min((t + 1) * 256, end);
      if (stop <= cur) continue;
      tile_at(t, row);
      add_alpha_fill(static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(row),
                     CmdAlphaFill{static_cast<std::uint16_t>(cur % 256), static_cast<std::uint16_t>(stop - cur),
                                  4 * col - base, attrs_idx});
      widen(t, row);
      col += stop - cur;
      cur = stop;
    }
    // The filled gap up to the next strip on this row.
    if (!n.fill_gap() || n.strip_y() != s.strip_y()) continue;
    const std::uint32_t gap_end = n.is_terminator() ? gap_limit : std::min<std::uint32_t>(n.x, gap_limit);
    cur = std::max<std::uint32_t>(end, std::uint32_t{b.x0} * 256);
    const std::uint32_t t_end_gap = std::min<std::uint32_t>((gap_end + 255) / 256, b.x1);
    for (std::uint32_t t = std::max<std::uint32_t>(end / 256, b.x0); t < t_end_gap && cur < gap_end; ++t) {
      const std::uint32_t stop = std::min((t + 1) * 256, gap_end);
      if (stop <= cur) continue;
      tile_at(t, row);
      add_fill(static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(row),
               CmdFill{static_cast<std::uint16_t>(cur % 256), static_cast<std::uint16_t>(stop - cur), attrs_idx},
               paints);
      widen(t, row);
      cur = stop;
    }
  }
}

}  // namespace sarnitex::fennic_common
