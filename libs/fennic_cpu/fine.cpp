#include "fennic_cpu/fine.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "fennic_cpu/painters.hpp"

namespace sarnitex::fennic_cpu {

using fennic_common::internal_error;
namespace fc = fennic_common;

namespace {

std::optional<std::span<const std::uint8_t>> coverage_at(std::span<const std::uint8_t> alphas, std::uint64_t start,
                                                          std::uint16_t width) {
  if (start > alphas.size()) internal_error("coverage start beyond the strip alphas");
  // The span's own bytes, cut to whole groups of two columns when the
  // alphas end early.
  std::size_t n = std::min<std::size_t>(alphas.size() - start, std::size_t{width} * 4);
  n -= n % 8;
  return alphas.subspan(start, n);
}

// The image's pixels, null when its id is not in the registry.
std::shared_ptr<const fc::Pixmap> image_source(const fc::ImageEntry& img, const ImageRegistry& images) {
  if (const auto* p = std::get_if<std::shared_ptr<const fc::Pixmap>>(&img.source)) return *p;
  return images.get(std::get<fc::ImageId>(img.source).id);
}

// The premultiplied bytes a tint works with.
std::array<std::uint8_t, 4> tint_bytes(const fc::Tint& t) {
  const fc::StraightColor& tc = t.color;
  const float v[4] = {tc.r, tc.g, tc.b, 1.0f};
  std::array<std::uint8_t, 4> tb;
  for (int i = 0; i < 4; ++i) tb[i] = fc::unit_to_u8(v[i] * tc.a);
  return tb;
}

// The fill mask's byte at (x, y), 0 outside it.
inline std::uint8_t mask_at(const Mask& m, std::uint32_t x, std::uint32_t y) {
  return x < m.width() && y < m.height() ? m.at(x, y) : 0;
}

}  // namespace

FineRasterizer::FineRasterizer(Level level) : level_(level), k_(&fine_kernels(level)), buffers_(1) {}

std::uint8_t* FineRasterizer::top() {
  if (depth_ == 0) internal_error("the fine stage has no tile buffer");
  return buffers_[depth_ - 1].bytes.data();
}

std::uint8_t* FineRasterizer::below_top() {
  if (depth_ < 2) internal_error("the fine stage needs two tile buffers");
  return buffers_[depth_ - 2].bytes.data();
}

void FineRasterizer::push_buf() {
  if (depth_ == buffers_.size()) buffers_.emplace_back();
  std::memset(buffers_[depth_].bytes.data(), 0, kTileBytes);
  ++depth_;
}

void FineRasterizer::pop_buf() {
  if (depth_ > 0) --depth_;
}

void FineRasterizer::fill_top(std::uint32_t color) { k_->copy_solid(top(), 256 * 4, color); }

void FineRasterizer::run_command(const Cmd& cmd, std::span<const std::uint8_t> alphas, const PaintTable& paints,
                                 const ImageRegistry& images, const CommandAttrs& attrs) {
  using Tag = Cmd::Tag;
  switch (cmd.tag()) {
    case Tag::Fill: {
      const auto c = cmd.get<fc::cmd::Fill>();
      if (c.attrs_idx >= attrs.fill.size()) internal_error("fill attribute index out of range");
      const auto& a = attrs.fill[c.attrs_idx];
      fill_span(c.x, c.width, a.paint, a.blend_mode, paints, images, std::nullopt, a.mask);
      break;
    }
    case Tag::AlphaFill: {
      const auto c = cmd.get<fc::cmd::AlphaFill>();
      if (c.attrs_idx >= attrs.fill.size()) internal_error("fill attribute index out of range");
      const auto& a = attrs.fill[c.attrs_idx];
      const auto cov = coverage_at(alphas, std::uint64_t{a.alpha_base_idx} + c.alpha_offset, c.width);
      fill_span(c.x, c.width, a.paint, a.blend_mode, paints, images, cov, a.mask);
      break;
    }
    case Tag::PushBuf: push_buf(); break;
    case Tag::PopBuf: pop_buf(); break;
    case Tag::ClipFill: {
      const auto c = cmd.get<fc::cmd::ClipFill>();
      clip_span(c.x, c.width, std::nullopt);
      break;
    }
    case Tag::ClipStrip: {
      const auto c = cmd.get<fc::cmd::ClipStrip>();
      if (c.attrs_idx >= attrs.clip.size()) internal_error("clip attribute index out of range");
      const auto cov = coverage_at(alphas, std::uint64_t{attrs.clip[c.attrs_idx].alpha_base_idx} + c.alpha_offset,
                                   c.width);
      clip_span(c.x, c.width, cov);
      break;
    }
    case Tag::PushZeroClip:
    case Tag::PopZeroClip: internal_error("internal error: entered unreachable code");
    case Tag::Filter:
    case Tag::BatchEnd: break;
    case Tag::Blend: {
      const BlendMode mode = cmd.get<fc::cmd::Blend>().mode;
      std::uint8_t* dst = below_top();
      const std::uint8_t* src = top();
      if (mode.is_default())
        k_->src_over_span(dst, src, kTilePixels);
      else
        k_->blend(dst, src, 4, kTilePixels, mode, nullptr);
      break;
    }
    case Tag::Opacity: {
      const float o = cmd.get<fc::cmd::Opacity>().value;
      std::uint8_t* t = top();
      if (o == 1.0f) break;
      k_->scale_bytes(t, kTileBytes, k_->unit_byte(o));
      break;
    }
    case Tag::Mask: {
      const Mask& m = cmd.mask().mask;
      std::uint8_t* t = top();
      const std::uint32_t x0 = std::uint32_t{tile_x_} * 256, y0 = std::uint32_t{tile_y_} * 4;
      for (std::uint32_t c = 0; c < 256; ++c)
        for (std::uint32_t r = 0; r < 4; ++r) weights_[4 * c + r] = mask_at(m, x0 + c, y0 + r);
      k_->scale_pixels(t, kTilePixels, weights_.data());
      break;
    }
  }
}

void FineRasterizer::composite(std::uint8_t* dst, const std::uint8_t* src, std::size_t src_stride, std::size_t n,
                               std::uint16_t x, BlendMode blend,
                               std::optional<std::span<const std::uint8_t>> coverage,
                               const std::optional<Mask>& mask) {
  if (coverage) n = std::min(n, coverage->size());
  if (blend.is_default() && !mask) {
    if (src_stride == 0) {
      std::uint32_t c;
      std::memcpy(&c, src, 4);
      if (coverage)
        k_->src_over_solid_cov(dst, n, c, coverage->data());
      else
        k_->src_over_solid(dst, n, c);
    } else if (coverage) {
      k_->src_over_span_cov(dst, src, n, coverage->data());
    } else {
      k_->src_over_span(dst, src, n);
    }
    return;
  }
  const std::uint8_t* weight = nullptr;
  if (mask) {
    const std::uint32_t ax = std::uint32_t{tile_x_} * 256 + x, ay = std::uint32_t{tile_y_} * 4;
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint8_t m = mask_at(*mask, ax + static_cast<std::uint32_t>(p / 4), ay + static_cast<std::uint32_t>(p % 4));
      weights_[p] = coverage ? div255(std::uint32_t{(*coverage)[p]} * m) : m;
    }
    weight = weights_.data();
  } else if (coverage) {
    weight = coverage->data();
  }
  k_->blend(dst, src, src_stride, n, blend, weight);
}

void FineRasterizer::fill_span(std::uint16_t x, std::uint16_t width, const Paint& paint, BlendMode blend,
                               const PaintTable& paints, const ImageRegistry& images,
                               std::optional<std::span<const std::uint8_t>> coverage,
                               const std::optional<Mask>& mask) {
  std::uint8_t* t = top();
  if (x > 256 || std::uint32_t{x} + width > 256) internal_error("span reaches past the tile");
  if (coverage && coverage->size() % 8 != 0) internal_error("cast_slice");
  std::uint8_t* dst = t + 16 * std::size_t{x};
  const std::size_t n = std::size_t{width} * 4;
  const bool plain = blend.is_default() && !mask && !coverage;

  if (const auto* solid = std::get_if<fc::PremulColor>(&paint)) {
    const std::uint32_t c = solid->premul_u8.to_u32();
    if (solid->premul_u8.a == 255 && plain)
      k_->copy_solid(dst, n, c);
    else
      composite(dst, reinterpret_cast<const std::uint8_t*>(&c), 0, n, x, blend, coverage, mask);
    return;
  }
  const std::uint32_t index = std::get<fc::IndexedPaint>(paint).index;
  if (index >= paints.size()) internal_error("paint index out of range");
  const fc::PaintEntry& entry = paints[index];
  const double px = double(std::uint32_t{tile_x_} * 256 + x) + 0.5;
  const double py = double(std::uint32_t{tile_y_} * 4) + 0.5;
  std::uint8_t* staged = paint_.bytes.data() + 16 * std::size_t{x};

  if (const auto* g = std::get_if<fc::GradientEntry>(&entry)) {
    const bool direct = plain && !g->may_have_transparency;
    std::uint8_t* out = direct ? dst : staged;
    paint_gradient(level_, *g, px, py, positions_.data(), out, width);
    if (!direct) composite(dst, staged, 4, n, x, blend, coverage, mask);
    return;
  }
  if (const auto* img = std::get_if<fc::ImageEntry>(&entry)) {
    const std::shared_ptr<const fc::Pixmap> pixmap = image_source(*img, images);
    if (!pixmap) internal_error("Image ImageId(" + std::to_string(std::get<fc::ImageId>(img->source).id) +
                                ") not found in registry");
    const bool direct = plain && !img->may_have_transparency;
    std::uint8_t* out = direct ? dst : staged;
    paint_image(level_, *img, *pixmap, px, py, out, width);
    if (img->tint) k_->tint(out, n, tint_bytes(*img->tint).data(), static_cast<std::uint8_t>(img->tint->mode));
    if (!direct) composite(dst, staged, 4, n, x, blend, coverage, mask);
    return;
  }
  internal_error("not implemented: Blurred rounded rectangles are not supported by `fennic_cpu`");
}

bool FineRasterizer::draw_direct(const fc::WideTile& tile, Region& region, std::span<const std::uint8_t> alphas,
                                 const PaintTable& paints, const ImageRegistry& images, const CommandAttrs& attrs) {
  // Only a tile whose commands paint one opaque image with the default
  // blend side by side over its whole window, each either a plain fill or
  // one whose coverage is full on every pixel of the window: the image is
  // then the picture there, whatever lay below. Anything else, or anything
  // wrong, takes the tile.
  if (tile.cmds.empty()) return false;
  std::uint8_t* rows[4] = {nullptr, nullptr, nullptr, nullptr};
  for (std::uint16_t r = 0; r < region.height && r < 4; ++r) {
    if (region.rows[r].size() != std::size_t{region.width} * 4) return false;
    rows[r] = region.rows[r].data();
  }
  const fc::ImageEntry* img = nullptr;
  std::shared_ptr<const fc::Pixmap> pixmap;
  std::uint32_t next = 0;
  for (const Cmd& cmd : tile.cmds) {
    const bool plain = cmd.is<fc::cmd::Fill>();
    if (!plain && !cmd.is<fc::cmd::AlphaFill>()) return false;
    std::uint32_t x, width, idx;
    if (plain) {
      const auto c = cmd.get<fc::cmd::Fill>();
      x = c.x, width = c.width, idx = c.attrs_idx;
    } else {
      const auto c = cmd.get<fc::cmd::AlphaFill>();
      x = c.x, width = c.width, idx = c.attrs_idx;
    }
    if (x != next || x + width > 256 || idx >= attrs.fill.size()) return false;
    next = x + width;
    const auto& a = attrs.fill[idx];
    if (!a.blend_mode.is_default() || a.mask) return false;
    const auto* indexed = std::get_if<fc::IndexedPaint>(&a.paint);
    if (!indexed || indexed->index >= paints.size()) return false;
    const auto* entry = std::get_if<fc::ImageEntry>(&paints[indexed->index]);
    if (!entry || entry->may_have_transparency || (img && entry != img)) return false;
    if (!img) {
      img = entry;
      pixmap = image_source(*img, images);
      if (!pixmap) return false;
    }
    if (!plain) {
      // Source over an opaque pixel at full coverage gives the pixel; the
      // coverage must reach every column the fill composites (whole pairs).
      const std::uint64_t start = std::uint64_t{a.alpha_base_idx} + cmd.get<fc::cmd::AlphaFill>().alpha_offset;
      if (width % 2 != 0 || start > alphas.size() || alphas.size() - start < std::uint64_t{width} * 4) return false;
      const std::uint8_t* cov = alphas.data() + start;
      for (std::uint32_t col = 0; col < width && x + col < region.width; ++col)
        for (std::uint32_t r = 0; r < region.height; ++r)
          if (cov[4 * col + r] != 255) return false;
    }
  }
  if (next < region.width) return false;
  const auto tint = img->tint ? std::optional(tint_bytes(*img->tint)) : std::nullopt;
  for (const Cmd& cmd : tile.cmds) {
    const std::uint32_t x = cmd.is<fc::cmd::Fill>() ? cmd.get<fc::cmd::Fill>().x : cmd.get<fc::cmd::AlphaFill>().x;
    const std::uint32_t width = cmd.is<fc::cmd::Fill>() ? cmd.get<fc::cmd::Fill>().width
                                                        : cmd.get<fc::cmd::AlphaFill>().width;
    if (x >= region.width) break;
    const std::uint32_t cols = std::min<std::uint32_t>(width, region.width - x);
    std::uint8_t* at[4];
    for (int r = 0; r < 4; ++r) at[r] = rows[r] ? rows[r] + 4 * std::size_t{x} : nullptr;
    const double px = double(std::uint32_t{tile_x_} * 256 + x) + 0.5;
    const double py = double(std::uint32_t{tile_y_} * 4) + 0.5;
    // Only the first span can be refused (the same image for all).
    if (!paint_image_rows(level_, *img, *pixmap, px, py, at, cols)) return false;
    if (tint)
      for (std::uint8_t* row : at)
        if (row) k_->tint(row, cols, tint->data(), static_cast<std::uint8_t>(img->tint->mode));
  }
  return true;
}

void FineRasterizer::clip_span(std::uint16_t x, std::uint16_t width,
                               std::optional<std::span<const std::uint8_t>> coverage) {
  std::uint8_t* dst = below_top();
  const std::uint8_t* src = top();
  if (x > 256 || std::uint32_t{x} + width > 256) internal_error("span reaches past the tile");
  std::size_t n = std::size_t{width} * 4;
  if (coverage) {
    if (coverage->size() % 8 != 0) internal_error("cast_slice");
    n = std::min(n, coverage->size());
    k_->src_over_span_cov(dst + 16 * std::size_t{x}, src + 16 * std::size_t{x}, n, coverage->data());
  } else {
    k_->src_over_span(dst + 16 * std::size_t{x}, src + 16 * std::size_t{x}, n);
  }
}

void FineRasterizer::pack_into_region(Region& region) const {
  if (depth_ == 0) internal_error("the fine stage has no tile buffer");
  const std::uint8_t* t = buffers_[depth_ - 1].bytes.data();
  if (region.width == 256 && region.height == 4) {
    std::uint8_t* rows[4];
    for (int r = 0; r < 4; ++r) {
      if (region.rows[r].size() != 1024) internal_error("a full tile row is not 1024 bytes");
      rows[r] = region.rows[r].data();
    }
    k_->pack_tile(t, rows);
    return;
  }
  for (int r = 0; r < 4; ++r) {
    const std::size_t n = region.rows[r].size() / 4;
    if (n > 256) internal_error("index out of range: a region row is longer than a tile");
    for (std::size_t i = 0; i < n; ++i) std::memcpy(region.rows[r].data() + 4 * i, t + 16 * i + 4 * r, 4);
  }
}

void FineRasterizer::unpack_from_region(const Region& region) {
  std::uint8_t* t = top();
  if (region.width == 256 && region.height == 4) {
    const std::uint8_t* rows[4];
    for (int r = 0; r < 4; ++r) {
      if (region.rows[r].size() != 1024) internal_error("a full tile row is not 1024 bytes");
      rows[r] = region.rows[r].data();
    }
    k_->unpack_tile(t, rows);
    return;
  }
  for (int r = 0; r < 4; ++r) {
    const std::size_t n = region.rows[r].size() / 4;
    if (n > 256) internal_error("index out of range: a region row is longer than a tile");
    for (std::size_t i = 0; i < n; ++i) std::memcpy(t + 16 * i + 4 * r, region.rows[r].data() + 4 * i, 4);
  }
}

}  // namespace sarnitex::fennic_cpu
