#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "fennic_cpu/canvas.hpp"
#include "fennic_cpu/image_kernels.hpp"
#include "fennic_cpu/testing.hpp"

namespace sarnitex::fennic_cpu {
namespace {

namespace fc = fennic_common;
using testing::LevelTest;
using Px = std::array<std::uint8_t, 4>;

class ImageTest : public LevelTest {};

TEST_P(ImageTest, ExtendOnAnAxisOfTen) {
  const auto& k = detail::image_kernels(level());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::uint8_t mode;
    float p;
    int pixel;
  } cases[] = {{0, -3.2f, 0},  {0, 15.0f, 9},  {0, nan, 9},    {1, -0.3f, 9},  {1, 23.5f, 3},
               {1, 10.0f, 0},  {2, 12.3f, 7},  {2, -0.3f, 0},  {2, 10.0f, 9},  {2, 19.9f, 0},
               {2, 20.0f, 0},  {2, -10.5f, 9}, {2, 15.5f, 4}};
  for (const auto& c : cases) {
    const float v = k.extend(c.p, 10.0f, c.mode);
    EXPECT_EQ(v > 0 ? int(v) : 0, c.pixel) << int(c.mode) << " " << c.p;
  }
}

std::shared_ptr<const fc::Pixmap> pixmap(std::uint16_t w, std::uint16_t h, std::vector<fc::PremulRgba8> px) {
  return std::make_shared<const fc::Pixmap>(fc::Pixmap::from_parts(std::move(px), w, h, true));
}

std::vector<std::uint8_t> draw(Level level, std::shared_ptr<const fc::Pixmap> img, fc::SamplingQuality q,
                               const bezier::Affine& paint_transform, std::uint16_t w, std::uint16_t h,
                               fc::ExtendMode xe = fc::ExtendMode::Pad, fc::ExtendMode ye = fc::ExtendMode::Pad) {
  RenderCanvas c(w, h, {level});
  fc::ImageSpec spec;
  spec.source = std::move(img);
  spec.sampling.quality = q;
  spec.sampling.x_extend = xe;
  spec.sampling.y_extend = ye;
  c.set_paint(spec);
  c.set_paint_transform(paint_transform);
  c.fill_rect({0, 0, double(w), double(h)});
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  c.render_to_pixmap(ImageRegistry{}, out, w, h);
  return out;
}

Px at(const std::vector<std::uint8_t>& px, int w, int x, int y) {
  Px p;
  std::memcpy(p.data(), &px[(std::size_t(y) * w + x) * 4], 4);
  return p;
}

TEST_P(ImageTest, UnscaledImagesReproduceTheirPixels) {
  std::mt19937 rng(3);
  std::vector<fc::PremulRgba8> src(12 * 8);
  for (auto& p : src) {
    const auto a = static_cast<std::uint8_t>(rng());
    p = {static_cast<std::uint8_t>(rng() % (a + 1)), static_cast<std::uint8_t>(rng() % (a + 1)),
         static_cast<std::uint8_t>(rng() % (a + 1)), a};
  }
  const auto img = pixmap(12, 8, src);
  for (auto q : {fc::SamplingQuality::Nearest, fc::SamplingQuality::Bilinear}) {
    // Offset by (4, 4) and drawn with the general samplers under a
    // half-pixel-free mirror, and unmirrored with the aligned ones.
    const auto out = draw(level(), img, q, bezier::Affine::translate(4, 4), 20, 12);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x) {
        const auto& s = src[y * 12 + x];
        // Drawn over transparent black with source over: exactly the pixel.
        ASSERT_EQ(at(out, 20, x + 4, y + 4), (Px{s.r, s.g, s.b, s.a})) << int(q) << " " << x << "," << y;
      }
  }
}

TEST_P(ImageTest, BilinearWeightsAndConstantImages) {
  // Two pixels, black and white, opaque: sampled at 10.0 + k/4 along x.
  const auto img = pixmap(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}});
  // Device pixel centre 0.5 maps to image x 0.5 + s; s = 0.5 is halfway.
  const auto half = draw(level(), img, fc::SamplingQuality::Bilinear, bezier::Affine::translate(-0.5, 0), 4, 4);
  // (127 * 0 + 128 * 255 + 255) >> 8 = 128
  EXPECT_EQ(at(half, 4, 0, 0), (Px{128, 128, 128, 255}));
  const auto quarter = draw(level(), img, fc::SamplingQuality::Bilinear, bezier::Affine::translate(-0.25, 0), 4, 4);
  // x = 0.75: weight trunc(0.25 * 255 + 0.5) = 64 on the white pixel.
  EXPECT_EQ(at(quarter, 4, 0, 0), (Px{64, 64, 64, 255}));
  // A constant image stays constant at any scale and rotation.
  const auto flat = pixmap(3, 5, std::vector<fc::PremulRgba8>(15, {40, 80, 120, 200}));
  for (auto q : {fc::SamplingQuality::Bilinear, fc::SamplingQuality::Nearest}) {
    const auto out = draw(level(), flat, q, bezier::Affine{2.3, 0.7, -0.4, 1.9, 3, 1}, 16, 16,
                          fc::ExtendMode::Repeat, fc::ExtendMode::Reflect);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(at(out, 16, x, y), (Px{40, 80, 120, 200}));
  }
}

TEST_P(ImageTest, BicubicAtPixelCentres) {
  std::vector<fc::PremulRgba8> src(9, {0, 0, 0, 0});
  src[4] = {255, 255, 255, 255};
  const auto out = draw(level(), pixmap(3, 3, src), fc::SamplingQuality::Bicubic, {}, 4, 4);
  EXPECT_EQ(at(out, 4, 1, 1), (Px{201, 201, 201, 201}));
  EXPECT_EQ(at(out, 4, 0, 1), (Px{13, 13, 13, 13}));
  EXPECT_EQ(at(out, 4, 0, 0), (Px{1, 1, 1, 1}));
  // Across a hard edge the cubic overshoots but stores valid premultiplied
  // pixels.
  const auto edge = pixmap(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}});
  const auto up = draw(level(), edge, fc::SamplingQuality::Bicubic, bezier::Affine::scale(8, 8), 16, 8);
  for (std::size_t i = 0; i < up.size(); i += 4)
    for (int ch = 0; ch < 3; ++ch) ASSERT_LE(up[i + ch], up[i + 3]);
}

TEST_P(ImageTest, OpaqueImagesDrawnStraightIntoThePictureMatchTheTilePath) {
  // A wide tile holding nothing but an opaque image skips the tile buffer;
  // the same paint marked as possibly transparent goes through it (source
  // over with alpha 255 copies the pixel). Both must give the same bytes,
  // on canvases whose last tile column and row are partial.
  std::mt19937 rng(7);
  std::vector<fc::PremulRgba8> src(41 * 29);
  for (auto& p : src)
    p = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 255};
  const auto img = std::make_shared<const fc::Pixmap>(fc::Pixmap::from_parts(src, 41, 29, false));
  const struct {
    bezier::Affine t;
    std::uint16_t w, h;
  } placements[] = {{bezier::Affine::translate(3.25, -2.5), 300, 7},  {bezier::Affine::scale(2.5, 2.5), 517, 10},
                    {bezier::Affine::scale(0.4, 0.7), 261, 6},        {bezier::Affine{-1.3, 0, 0, 1.7, 60, 3}, 256, 9},
                    {bezier::Affine::scale(13, 0.25), 1000, 3}};
  const std::optional<fc::Tint> tints[] = {std::nullopt, fc::Tint{{0.2f, 0.6f, 0.9f, 1.0f}, fc::TintMode::Modulate}};
  for (const auto& pl : placements)
    for (auto q : {fc::SamplingQuality::Nearest, fc::SamplingQuality::Bilinear})
      for (auto e : {fc::ExtendMode::Pad, fc::ExtendMode::Repeat, fc::ExtendMode::Reflect})
        for (const auto& tint : tints)
          for (int shape = 0; shape < 3; ++shape) {
          SingleThreadedDispatcher d(pl.w, pl.h, level());
          fc::ImageSpec spec;
          spec.source = img;
          spec.sampling.quality = q;
          spec.sampling.x_extend = spec.sampling.y_extend = e;
          fc::PaintTable paints;
          const Paint paint = fc::encode_image(spec, pl.t, paints, tint);
          // Tiles where the fill has edges on pixel borders (full coverage) or
          // inside pixels.
          const double w = pl.w, h = pl.h;
          if (shape == 0) d.fill_rect({0, 0, w, h}, paint, BlendMode{}, std::nullopt, paints);
          const bezier::Rect r = shape == 1 ? bezier::Rect{0, 0, w, h} : bezier::Rect{0.5, 0, w - 3.25, h - 0.5};
          if (shape > 0)
            d.fill_path(bezier::BezPath::rect(r.x0, r.y0, r.x1, r.y1).elements(), FillRule::NonZero, {}, paint, BlendMode{},
                        std::nullopt, std::nullopt, paints);
          auto& entry = std::get<fc::ImageEntry>(paints.back());
          ASSERT_FALSE(entry.may_have_transparency);
          std::vector<std::uint8_t> direct(std::size_t(pl.w) * pl.h * 4, 0xAB), tiled(direct);
          d.rasterize(direct, pl.w, pl.h, paints, ImageRegistry{});
          entry.may_have_transparency = true;
          d.rasterize(tiled, pl.w, pl.h, paints, ImageRegistry{});
          const auto diff = std::mismatch(direct.begin(), direct.end(), tiled.begin()).first;
          ASSERT_TRUE(diff == direct.end()) << "byte " << (diff - direct.begin()) << " of " << pl.w << "x" << pl.h << " " << int(q) << " " << int(e) << " " << bool(tint)
                                   << " " << shape;
        }
}

SARNITEX_ALL_LEVELS(ImageTest);

TEST(ImageLevels, SamplersAgreeAcrossLevels) {
  if (!Level::supported(Level::Sse4_2)) GTEST_SKIP() << "this processor lacks level sse42";
  std::mt19937 rng(5);
  std::vector<fc::PremulRgba8> src(37 * 23);
  for (auto& p : src) {
    const auto a = static_cast<std::uint8_t>(rng() % 2 ? 255 : rng());
    p = {static_cast<std::uint8_t>(rng() % (a + 1)), static_cast<std::uint8_t>(rng() % (a + 1)),
         static_cast<std::uint8_t>(rng() % (a + 1)), a};
  }
  const auto img = pixmap(37, 23, src);
  const bezier::Affine transforms[] = {bezier::Affine::scale(2.5, 2.5), bezier::Affine::scale(0.4, 0.4),
                                       bezier::Affine{-1.3, 0, 0, 1.7, 60, 3}, bezier::Affine{1.5, 0.9, -0.9, 1.5, 80, -20}};
  for (const auto& t : transforms)
    for (auto q : {fc::SamplingQuality::Nearest, fc::SamplingQuality::Bilinear, fc::SamplingQuality::Bicubic})
      for (auto e : {fc::ExtendMode::Pad, fc::ExtendMode::Repeat, fc::ExtendMode::Reflect}) {
        const auto a = draw(Level::Fallback, img, q, t, 128, 64, e, e);
        EXPECT_EQ(a, draw(Level::Sse4_2, img, q, t, 128, 64, e, e)) << int(q) << " " << int(e);
        if (!Level::supported(Level::Avx2)) continue;
        const auto c = draw(Level::Avx2, img, q, t, 128, 64, e, e);
        // The fused weights and coordinates move a tap weight by one step
        // where x*255 lies on k + 0.5 (frequent at scales like 2.5), which
        // moves a channel by at most a step or two.
        int worst = 0;
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(c[i])));
        EXPECT_LE(worst, q == fc::SamplingQuality::Nearest ? 0 : 2) << int(q) << " " << int(e);
      }
}

}  // namespace
}  // namespace sarnitex::fennic_cpu
