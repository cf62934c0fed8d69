// Images and stencil masks on the raster device.
#include "maldrin/image_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "maldrin/image_reduce.hpp"
#include "maldrin/image_sizing.hpp"
#include "maldrin/offscreen_budget.hpp"
#include "maldrin/path_draw.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/image_cache.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin {
namespace {

namespace fc = fennic_common;
using support::Bytes;
using support::SharedBytes;

const ImageResampler& resampler_of(const RasterDevice& device) {
  static const ImageResampler kDefault;
  return device.image_resampler ? *device.image_resampler : kDefault;
}

bool finite_transform(const bezier::Affine& t) {
  return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
         std::isfinite(t.e) && std::isfinite(t.f);
}

// A transform the image paint can invert: the canvas samples the pixmap
// through the inverse, which must stay finite.
bool invertible(const bezier::Affine& t) {
  const double det = t.a * t.d - t.b * t.c;
  return std::isfinite(det) && det != 0 && std::isfinite(1.0 / det);
}

std::uint32_t target_side(float scale, std::uint32_t side) {
  const float v = std::ceil(scale * static_cast<float>(side));
  return std::clamp<std::uint32_t>(support::saturating_cast<std::uint32_t>(v), 1, kMaxDownscaleSide);
}

using Pixels = std::vector<fc::PremulRgba8>;
static_assert(sizeof(fc::PremulRgba8) == 4);

std::optional<Pixels> try_pixels(std::uint64_t count) {
  if (count > image_allocation_limit_for_testing() / 4) return std::nullopt;
  try {
    return Pixels(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

// The result's bytes as premultiplied pixels: luminance and RGB gain an
// opaque alpha, straight RGBA is premultiplied, premultiplied RGBA is
// copied.
std::optional<Pixels> to_pixels(support::ByteView data, PixelFormat format, bool premultiplied, std::uint64_t count) {
  if (data.size() != count * channels_of(format)) return std::nullopt;
  std::optional<Pixels> pixels = try_pixels(count);
  if (!pixels) return std::nullopt;
  fc::PremulRgba8* out = pixels->data();
  const std::uint8_t* in = data.data();
  switch (format) {
    case PixelFormat::Luminance:
      for (std::uint64_t i = 0; i < count; ++i) out[i] = {in[i], in[i], in[i], 255};
      break;
    case PixelFormat::Rgb:
      for (std::uint64_t i = 0; i < count; ++i) out[i] = {in[3 * i], in[3 * i + 1], in[3 * i + 2], 255};
      break;
    case PixelFormat::Rgba:
      std::memcpy(static_cast<void*>(out), in, data.size());
      if (!premultiplied) {
        premultiply_rgba({reinterpret_cast<std::uint8_t*>(out), static_cast<std::size_t>(data.size())});
      }
      break;
  }
  return pixels;
}

// Axis-aligned bounds of the transformed rectangle (0, 0)-(w, h).
bezier::Rect transformed_bounds(const bezier::Affine& t, double w, double h) {
  const bezier::Point p[4] = {t.apply({0, 0}), t.apply({w, 0}), t.apply({0, h}), t.apply({w, h})};
  bezier::Rect r{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const bezier::Point& q : p) {
    r.x0 = std::min(r.x0, q.x);
    r.y0 = std::min(r.y0, q.y);
    r.x1 = std::max(r.x1, q.x);
    r.y1 = std::max(r.y1, q.y);
  }
  // A NaN corner makes the bounds NaN, so the caller sees it.
  for (const bezier::Point& q : p) {
    if (std::isnan(q.x) || std::isnan(q.y)) r = {q.x + q.y, q.x + q.y, q.x + q.y, q.x + q.y};
  }
  return r;
}

bezier::BezPath transformed_rect(const bezier::Affine& t, double w, double h) {
  bezier::BezPath path;
  path.move_to(t.apply({0, 0}));
  path.line_to(t.apply({w, 0}));
  path.line_to(t.apply({w, h}));
  path.line_to(t.apply({0, h}));
  path.close_path();
  return path;
}

// Resets the aliasing threshold when image drawing ends, whichever way.
struct AliasingReset {
  fennic_cpu::RenderCanvas& canvas;
  ~AliasingReset() { canvas.set_aliasing_threshold(std::nullopt); }
};

}  // namespace

void draw_stencil(RasterDevice& device, const std::shared_ptr<const mi::MaskImage>& mask, const mi::Paint& fill,
                  const bezier::Affine& transform) {
  const bezier::Affine scaled = transform * bezier::Affine::scale(mask->scale.first, mask->scale.second);
  const mi::Paint paint = convert_paint(device, fill, false);
  const AlphaChannel coverage = alpha_channel_of(mask);
  const std::uint32_t w = mask->width;
  const std::uint32_t h = mask->height;
  const bool over_limit = w == 0 || h == 0 || std::uint64_t{w} * h > kMaxImageBufferPixels;

  if (const mi::Color* color = std::get_if<mi::Color>(&paint)) {
    if (!color->color_space) return;
    const mi::RgbaColor rgba = mi::convert_to_rgba(*color);
    const std::uint8_t r = mi::quantize(rgba.r), g = mi::quantize(rgba.g), b = mi::quantize(rgba.b);
    const std::uint8_t a = mi::quantize(rgba.a);
    // The colour image carrying the stencil is as large as the stencil:
    // the same limit and fallible request as the pattern case.
    if (over_limit) {
      image_warning("Stencil mask dimensions exceeded the buffer limit; image skipped");
      return;
    }
    std::optional<Bytes> colour = try_allocate(std::uint64_t{3} * w * h);
    if (!colour) {
      image_warning("Stencil mask buffer could not be allocated; image skipped");
      return;
    }
    for (std::size_t i = 0; i < colour->size(); i += 3) {
      (*colour)[i] = r;
      (*colour)[i + 1] = g;
      (*colour)[i + 2] = b;
    }
    device.canvas.set_transform(scaled);
    const fc::BlendMode blend = device.canvas.blend_mode();
    const bool layer = a != 255 || !blend.is_default();
    if (layer) device.canvas.push_layer(nullptr, blend, static_cast<float>(a) / 255.0f, std::nullopt);
    const fc::FillRule rule = device.canvas.fill_rule();
    device.canvas.set_fill_rule(fc::FillRule::NonZero);
    RasterImage image{RasterImage::Rgb, SharedBytes(std::move(*colour)), mask->scale, w, h, mask->interpolate};
    draw_image(device, std::move(image), coverage);
    device.canvas.set_fill_rule(rule);
    if (layer) device.canvas.pop_layer();
    return;
  }

  // A pattern shows where the stencil has coverage: the pattern fills the
  // stencil's box in a layer, and the stencil cuts it with destination-in.
  if (over_limit) {
    image_warning("Stencil mask dimensions exceeded the buffer limit; image skipped");
    return;
  }
  std::optional<Bytes> white = try_allocate(std::uint64_t{3} * w * h);
  if (!white) {
    image_warning("Stencil mask buffer could not be allocated; image skipped");
    return;
  }
  std::fill(white->begin(), white->end(), std::uint8_t{255});
  bezier::Rect box = transformed_bounds(scaled, w, h);
  box = {box.x0 - 2, box.y0 - 2, box.x1 + 2, box.y1 + 2};
  if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1)) {
    image_warning("Stencil mask has an invalid transform; image skipped");
    return;
  }
  fennic_cpu::RenderCanvas& canvas = device.canvas;
  canvas.set_transform(bezier::Affine::identity());
  canvas.push_clip_layer(bezier::BezPath::rect(box.x0, box.y0, box.x1, box.y1));
  canvas.push_layer(nullptr, canvas.blend_mode(), 1.0f, std::nullopt);

  canvas.set_transform(scaled);
  const bezier::BezPath rect = bezier::BezPath::rect(0, 0, w, h);
  const PaintSetup setup = paint_for_draw(device, paint, rect.elements(), false);
  if (!setup.is_nothing()) {
    const PaintSetup::ClipTo* clip = setup.clip();
    if (clip) {
      canvas.set_fill_rule(fc::FillRule::NonZero);
      canvas.set_transform(bezier::Affine::identity());
      canvas.push_clip_path(bezier::BezPath(clip->path));
      canvas.set_transform(scaled);
    }
    canvas.fill_rect({0, 0, static_cast<double>(w), static_cast<double>(h)});
    if (clip) canvas.pop_clip_path();
  }

  const fc::BlendMode saved = canvas.blend_mode();
  canvas.set_blend_mode(fc::BlendMode{});
  canvas.reset_paint_transform();
  canvas.push_layer(nullptr, fc::BlendMode{fc::MixMode::Normal, fc::ComposeMode::DestIn}, std::nullopt, std::nullopt);
  canvas.set_transform(scaled);
  const bool in_glyph = std::exchange(device.in_type3_glyph, false);
  RasterImage image{RasterImage::Rgb, SharedBytes(std::move(*white)), mask->scale, w, h, mask->interpolate};
  draw_image(device, std::move(image), coverage);
  device.in_type3_glyph = in_glyph;
  canvas.pop_layer();
  canvas.set_blend_mode(saved);
  canvas.pop_layer();
  canvas.pop_layer();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_device_size(const RasterDevice& device,
                                                                         std::uint32_t width, std::uint32_t height,
                                                                         const bezier::Affine& transform) {
  const ImageSizingView view{device.canvas.width(), device.canvas.height(), device.small_image_skip};
  return image_device_size(view, width, height, transform);
}

void draw_pixmap(RasterDevice& device, std::shared_ptr<const fc::Pixmap> pixmap, fc::SamplingQuality quality,
                 const bezier::Affine& transform) {
  const double w = pixmap->width;
  const double h = pixmap->height;
  device.canvas.set_transform(transform);
  fc::ImageSpec spec;
  spec.source = std::move(pixmap);
  spec.sampling = fc::ImageSampling{fc::ExtendMode::Pad, fc::ExtendMode::Pad, quality, 1.0f};
  device.canvas.set_paint(std::move(spec));
  device.canvas.reset_paint_transform();
  device.canvas.fill_rect({0, 0, w, h});
}

void draw_image(RasterDevice& device, RasterImage image, std::optional<AlphaChannel> alpha) {
  const bezier::Affine t = device.canvas.transform();
  // The device length of one image pixel along each image axis.
  const double sx = std::sqrt(t.a * t.a + t.b * t.b);
  const double sy = std::sqrt(t.c * t.c + t.d * t.d);
  const float sxf = support::saturating_float(sx);
  const float syf = support::saturating_float(sy);
  constexpr double kTiny = 0x1p-150;
  if (!finite_transform(t) || std::isinf(sxf) || std::isinf(syf) || !(sx > kTiny) || !(sy > kTiny) ||
      !invertible(t)) {
    image_warning("Image has an invalid transform and was skipped");
    return;
  }
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const PixelFormat format = image.format();
  const std::uint32_t ch = channels_of(format);
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (w == 0 || h == 0 || pixels > kMaxImageBufferPixels || image.data.size() != pixels * ch) {
    image_warning("Image has invalid or over-limit source dimensions/data and was skipped");
    return;
  }
  const bool downscale = sxf < 1 || syf < 1;
  const bool shrink = !device.in_type3_glyph && !image.interpolate && downscale && std::max(w, h) <= kMaxFilterSourceSide;

  // The alpha at the image's size, or the whole image staged under a mask.
  SharedBytes alpha_bytes;
  const bool has_alpha = alpha.has_value();
  if (alpha) {
    const std::uint64_t alpha_pixels = std::uint64_t{alpha->width} * alpha->height;
    if (alpha->width == 0 || alpha->height == 0 || alpha_pixels > kMaxImageBufferPixels ||
        alpha->data.size() != alpha_pixels) {
      image_warning("Image has invalid or over-limit alpha dimensions/data and was skipped");
      return;
    }
    bool usable = false;
    if (alpha->width == w && alpha->height == h && alpha->interpolate == image.interpolate) {
      alpha_bytes = std::move(alpha->data);
      usable = true;
    } else if (shrink && alpha->width <= w && alpha->height <= h) {
      if (std::optional<Bytes> resized = resize_alpha(*alpha, w, h)) {
        alpha_bytes = SharedBytes(std::move(*resized));
        usable = true;
      }
    }
    if (!usable) {
      stage_alpha_mask(device, std::move(image), std::move(*alpha));
      return;
    }
    alpha.reset();
  }

  bool translucent = has_alpha;
  if (!has_alpha) {
    translucent = device.soft_mask.has_value() || (!device.group_flags.empty() && device.group_flags.back() != 0) ||
                  !device.canvas.blend_mode().is_default();
  }

  std::uint32_t tw = w;
  std::uint32_t th = h;
  if (downscale) {
    tw = target_side(sxf, w);
    th = target_side(syf, h);
  }
  if (!resample_output_size(w, h, tw, th, ch, image.data.size(), image.interpolate)) {
    if (w > kMaxPixmapSide || h > kMaxPixmapSide || pixels > kMaxImageBufferPixels) {
      image_warning(
          "Image resampling exceeded its buffer limit and the original resolution cannot fit the backend; image "
          "skipped");
      return;
    }
    tw = w;
    th = h;
    image_warning("Image resampling exceeded its buffer limit; retaining the original resolution");
  }

  fc::SamplingQuality quality = image.interpolate ? fc::SamplingQuality::Bilinear : fc::SamplingQuality::Nearest;
  if (device.in_type3_glyph && image.interpolate && downscale) quality = fc::SamplingQuality::Bicubic;
  constexpr double kEnlarged = static_cast<double>(1.01f);
  if (!image.interpolate && !device.in_type3_glyph && (sx > kEnlarged || sy > kEnlarged)) {
    quality = std::min(w, h) >= 512 ? fc::SamplingQuality::Bilinear : fc::SamplingQuality::Nearest;
  }

  std::optional<SnappedImage> snapped;
  if (downscale && (shrink || image.interpolate) && !device.in_type3_glyph && (tw != w || th != h)) {
    snapped = snap_image_to_pixels(t, w, h, tw, th);
    if (snapped) {
      tw = snapped->width;
      th = snapped->height;
    }
  }
  if (shrink) {
    tw = std::min(tw, w);
    th = std::min(th, h);
  }
  const bool resize = tw != w || th != h;

  // The pixel work: `result` in `result_format` at (rw, rh).
  SharedBytes result = image.data;
  PixelFormat result_format = format;
  bool premultiplied = false;
  std::uint32_t rw = w;
  std::uint32_t rh = h;
  const ImageResampler& resampler = resampler_of(device);
  if (has_alpha) {
    std::optional<Bytes> direct;
    if (resize && !image.interpolate && !shrink) {
      direct = nearest_rgba(image.data, format, alpha_bytes, w, h, tw, th);
    } else if (resize && shrink) {
      direct = area_shrink_with_alpha(image.data, format, alpha_bytes, w, h, tw, th);
    }
    if (direct) {
      result = SharedBytes(std::move(*direct));
      premultiplied = true;
      rw = tw;
      rh = th;
    } else {
      std::optional<Bytes> merged = try_allocate(pixels * 4);
      if (!merged) {
        image_warning("Image RGBA buffer could not be allocated and the image was skipped");
        return;
      }
      const std::uint8_t* colour = image.data.data();
      const std::uint8_t* a = alpha_bytes.data();
      std::uint8_t* m = merged->data();
      for (std::uint64_t i = 0; i < pixels; ++i, m += 4) {
        if (ch == 1) {
          m[0] = m[1] = m[2] = colour[i];
        } else {
          m[0] = colour[3 * i];
          m[1] = colour[3 * i + 1];
          m[2] = colour[3 * i + 2];
        }
        m[3] = a[i];
      }
      image.data = SharedBytes();
      alpha_bytes = SharedBytes();
      result_format = PixelFormat::Rgba;
      if (resize && shrink) {
        premultiply_rgba(*merged);
        premultiplied = true;
        if (std::optional<Bytes> out = area_shrink(*merged, w, h, tw, th, PixelFormat::Rgba)) {
          merged = std::move(out);
          rw = tw;
          rh = th;
        }
      } else if (resize) {
        if (std::optional<Bytes> out =
                resample_image(resampler, *merged, w, h, tw, th, PixelFormat::Rgba, image.interpolate)) {
          merged = std::move(out);
          rw = tw;
          rh = th;
        }
      }
      result = SharedBytes(std::move(*merged));
    }
    if (premultiplied) result_format = PixelFormat::Rgba;
  } else if (resize && shrink) {
    if (std::optional<Bytes> out = area_shrink(image.data, w, h, tw, th, format)) {
      result = SharedBytes(std::move(*out));
      rw = tw;
      rh = th;
    }
  } else if (resize) {
    if (std::optional<Bytes> out = resample_image(resampler, image.data, w, h, tw, th, format, image.interpolate)) {
      result = SharedBytes(std::move(*out));
      rw = tw;
      rh = th;
    }
  }
  image.data = SharedBytes();

  if (rw == 0 || rh == 0 || rw > kMaxPixmapSide || rh > kMaxPixmapSide ||
      std::uint64_t{rw} * rh > kMaxImageBufferPixels) {
    image_warning("Image resampling failed and the original resolution cannot fit the backend; image skipped");
    return;
  }
  bezier::Affine back = bezier::Affine::scale(static_cast<double>(w) / rw, static_cast<double>(h) / rh);

  std::optional<Pixels> px = to_pixels(result, result_format, premultiplied, std::uint64_t{rw} * rh);
  result = SharedBytes();
  if (!px) {
    image_warning("Image RGBA buffer could not be allocated and the image was skipped");
    return;
  }

  if (device.in_type3_glyph) {
    const std::uint64_t pw = std::uint64_t{rw} + 4;
    const std::uint64_t ph = std::uint64_t{rh} + 4;
    if (pw > kMaxPixmapSide || ph > kMaxPixmapSide || pw * ph > kMaxImageBufferPixels) {
      image_warning("Image glyph padding exceeded its buffer limit and the image was skipped");
      return;
    }
    std::optional<Pixels> padded = try_pixels(pw * ph);
    if (!padded) {
      image_warning("Image glyph padding could not be allocated and the image was skipped");
      return;
    }
    for (std::uint32_t y = 0; y < rh; ++y) {
      std::copy_n(px->begin() + std::size_t{y} * rw, rw, padded->begin() + (std::size_t{y} + 2) * pw + 2);
    }
    px = std::move(padded);
    rw = static_cast<std::uint32_t>(pw);
    rh = static_cast<std::uint32_t>(ph);
    back = back * bezier::Affine::translate(-2, -2);
    translucent = true;
  }

  auto pixmap = std::make_shared<const fc::Pixmap>(fc::Pixmap::from_parts(
      std::move(*px), static_cast<std::uint16_t>(rw), static_cast<std::uint16_t>(rh), translucent));
  const bezier::Affine drawing =
      snapped && snapped->width == rw && snapped->height == rh ? snapped->transform : t * back;
  draw_pixmap(device, std::move(pixmap), quality, drawing);
}

void stage_alpha_mask(RasterDevice& device, RasterImage image, AlphaChannel alpha) {
  const std::uint32_t aw = alpha.width;
  const std::uint32_t ah = alpha.height;
  if (aw == 0 || ah == 0 || std::uint64_t{aw} * ah > kMaxImageBufferPixels) {
    image_warning("Image alpha-mask staging dimensions exceeded the buffer limit; image skipped");
    return;
  }
  std::optional<Bytes> black = try_allocate(std::uint64_t{3} * aw * ah);
  if (!black) {
    image_warning("Image alpha-mask staging buffer could not be allocated; image skipped");
    return;
  }
  const bezier::Affine ta = device.canvas.transform() *
                            bezier::Affine::scale(static_cast<double>(image.width) / aw,
                                                  static_cast<double>(image.height) / ah);
  if (std::sqrt(ta.a * ta.a + ta.b * ta.b) < 1 || std::sqrt(ta.c * ta.c + ta.d * ta.d) < 1) alpha.interpolate = true;

  fennic_cpu::RenderCanvas& canvas = device.canvas;
  const std::uint16_t cw = canvas.width();
  const std::uint16_t chh = canvas.height();
  // The rendered pixels and the coverage taken from them live at once.
  // Past the page's off-screen budget the staged render stays empty: the
  // image would show nowhere, so it is not drawn (the page is marked
  // incomplete).
  std::optional<OffscreenReservation> reservation = OffscreenReservation::take(std::uint64_t{5} * cw * chh);
  if (!reservation) return;
  std::optional<fc::Mask> mask;
  {
    RasterDevice child(cw, chh, canvas.render_settings(), std::nullopt, device.glyph_outlines,
                       device.small_image_skip);
    reservation->attach(child.canvas);
    child.image_resampler = device.image_resampler;
    child.canvas.set_transform(ta);
    RasterImage stand_in{RasterImage::Rgb, SharedBytes(std::move(*black)), alpha.scale, aw, ah, alpha.interpolate};
    draw_image(child, std::move(stand_in), std::move(alpha));
    std::vector<std::uint8_t> rendered(std::size_t{cw} * chh * 4);
    child.canvas.render_to_pixmap(fennic_cpu::ImageRegistry{}, rendered, cw, chh);
    reservation->detach();
    std::vector<std::uint8_t> coverage(std::size_t{cw} * chh);
    for (std::size_t i = 0; i < coverage.size(); ++i) coverage[i] = rendered[4 * i + 3];
    mask.emplace(std::move(coverage), cw, chh);
  }
  canvas.push_layer(nullptr, std::nullopt, std::nullopt, std::move(mask));
  device.group_flags.push_back(1);
  draw_image(device, std::move(image), std::nullopt);
  if (!device.group_flags.empty()) device.group_flags.pop_back();
  canvas.pop_layer();
}

void clear_knockout_area(RasterDevice& device, const bezier::BezPath& path) {
  if (device.layer_kinds.empty() || device.layer_kinds.back() != 1) return;
  fennic_cpu::RenderCanvas& canvas = device.canvas;
  const bezier::Affine transform = canvas.transform();
  const fc::FillRule rule = canvas.fill_rule();
  canvas.set_transform(bezier::Affine::identity());
  canvas.set_fill_rule(fc::FillRule::NonZero);
  canvas.set_blend_mode(fc::BlendMode{fc::MixMode::Normal, fc::ComposeMode::Copy});
  canvas.set_paint(fc::StraightColor{0, 0, 0, 0});
  canvas.fill_path(path);
  canvas.set_transform(transform);
  canvas.set_fill_rule(rule);
}

void RasterDevice::knock_out_image(const mi::ImageRecord& record, const bezier::Affine& transform) {
  if (layer_kinds.empty() || layer_kinds.back() != 1 || !record.xobject) return;
  const auto size = maldrin::image_device_size(*this, record.width, record.height, transform);
  if (!size) return;
  // Only an image that decodes clears its area; the pixels go at once.
  if (!mi::decode_image_cached(*record.xobject, size)) return;
  clear_knockout_area(*this, transformed_rect(transform, record.width, record.height));
}

void RasterDevice::draw_image(const mi::ImageDraw& image, const bezier::Affine& transform) {
  if (cmyk_pass) {
    cmyk_unrepresentable = true;
    return;
  }
  if (erase_mode) return;
  const mi::SharedImageRecord& record = image.record();
  if (!record || !record->xobject) return;
  const auto size = maldrin::image_device_size(*this, record->width, record->height, transform);
  if (!size) return;
  canvas.reset_paint_transform();
  canvas.set_aliasing_threshold(1);
  const AliasingReset reset{canvas};
  if (const mi::ImageDraw::Stencil* stencil = std::get_if<mi::ImageDraw::Stencil>(&image.value)) {
    const mi::SharedMaskImage mask = mi::decode_stencil_cached(*record->xobject, size);
    if (!mask) return;
    draw_stencil(*this, mask, stencil->paint, transform);
    return;
  }
  const mi::SharedDecodedImage decoded = mi::decode_image_cached(*record->xobject, size);
  if (!decoded) return;
  canvas.set_transform(transform * bezier::Affine::scale(decoded->scale.first, decoded->scale.second));
  std::optional<AlphaChannel> alpha;
  if (decoded->mask) alpha = alpha_channel_of(decoded);
  maldrin::draw_image(*this, raster_image_of(decoded), std::move(alpha));
}

}  // namespace sarnitex::maldrin
