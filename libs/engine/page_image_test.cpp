// The page-image encoder, read back through the same libraries.
#include "engine/page_image.hpp"

#include <gtest/gtest.h>

#include "engine/page_image_readback.hpp"

namespace sarnitex::engine {
namespace {

// A premultiplied test page: a gradient, optionally with one half-transparent pixel.
std::vector<std::uint8_t> page(std::uint32_t w, std::uint32_t h, bool translucent) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 200;
      p[3] = 255;
    }
  if (translucent) {  // (200, 100, 50) at alpha 128, premultiplied
    std::uint8_t* p = &px[0];
    p[0] = 100;
    p[1] = 50;
    p[2] = 25;
    p[3] = 128;
  }
  return px;
}

TEST(EncodePageImage, PngRoundTripsOpaqueAsRgbAndTranslucentAsRgba) {
  for (const bool translucent : {false, true}) {
    const auto px = page(37, 23, translucent);
    const auto png = encode_page_image(37, 23, px.data(), px.size(), PageImageFormat::Png, 96, 90);
    ASSERT_TRUE(png) << png.error();
    const auto back = readback::read_png(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 37u);
    EXPECT_EQ(back->height, 23u);
    EXPECT_EQ(back->channels, translucent ? 4 : 3);
    // Everything but the translucent pixel comes back exactly.
    EXPECT_TRUE(std::equal(px.begin() + 4, px.end(), back->rgba.begin() + 4));
    if (translucent) {  // unassociated in the file
      EXPECT_NEAR(back->rgba[0], 199, 1);
      EXPECT_NEAR(back->rgba[1], 100, 1);
      EXPECT_NEAR(back->rgba[2], 50, 1);
      EXPECT_EQ(back->rgba[3], 128);
    }
    // No physical-size chunk.
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    EXPECT_EQ(bytes.find("pHYs"), std::string_view::npos);
  }
}

TEST(EncodePageImage, TiffRoundTripsWithItsResolution) {
  for (const bool translucent : {false, true}) {
    const auto px = page(40, 30, translucent);
    const auto tiff = encode_page_image(40, 30, px.data(), px.size(), PageImageFormat::Tiff, 150, 90);
    ASSERT_TRUE(tiff) << tiff.error();
    const auto back = readback::read_tiff(*tiff);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 40u);
    EXPECT_EQ(back->height, 30u);
    EXPECT_EQ(back->channels, translucent ? 4 : 3);
    EXPECT_EQ(back->x_resolution, 150.0f);
    EXPECT_EQ(back->y_resolution, 150.0f);
    EXPECT_TRUE(std::equal(px.begin() + 4, px.end(), back->rgba.begin() + 4));
    if (translucent) {  // unassociated in the file
      EXPECT_NEAR(back->rgba[0], 199, 1);
      EXPECT_EQ(back->rgba[3], 128);
    }
  }
}

TEST(EncodePageImage, JpegCarriesTheDpiAndHasNoAlpha) {
  const auto px = page(64, 48, true);
  const auto jpeg = encode_page_image(64, 48, px.data(), px.size(), PageImageFormat::Jpeg, 72.5f, 90);
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto header = readback::read_jpeg_header(*jpeg);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 64u);
  EXPECT_EQ(header->height, 48u);
  EXPECT_EQ(header->components, 3);
  EXPECT_EQ(header->density_unit, 1);
  EXPECT_EQ(header->x_density, 73);
  EXPECT_EQ(header->y_density, 73);
}

TEST(EncodePageImage, RefusesBuffersThatDoNotMatchTheSize) {
  const auto px = page(4, 4, false);
  struct Case {
    std::uint32_t w, h;
    std::size_t length;
    PageImageFormat format;
    float dpi;
    const char* message;
  };
  const Case cases[] = {
      {4, 4, 63, PageImageFormat::Png, 96,
       "the page image could not be encoded as PNG: the pixel buffer holds 63 bytes, not 16 pixels of 4 bytes"},
      {0, 4, 0, PageImageFormat::Tiff, 96, "the page image could not be encoded as TIFF: the image is empty"},
      {4, 4, 64, PageImageFormat::Jpeg, 0,
       "the page image could not be encoded as JPEG: the resolution must be a positive number"},
      {4, 4, 64, static_cast<PageImageFormat>(7), 96, "the page image format 7 is not known"},
  };
  for (const auto& c : cases) {
    const auto r = encode_page_image(c.w, c.h, px.data(), c.length, c.format, c.dpi, 90);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(UnpremultiplyRgba, KeepsOpaqueAndClearsTransparent) {
  std::uint8_t px[] = {10, 20, 30, 255, 5, 6, 7, 0, 64, 32, 0, 128, 255, 255, 255, 1};
  unpremultiply_rgba(px, 4);
  const std::uint8_t want[] = {10, 20, 30, 255, 0, 0, 0, 0, 128, 64, 0, 128, 255, 255, 255, 1};
  EXPECT_TRUE(std::equal(std::begin(px), std::end(px), std::begin(want)));
}

}  // namespace
}  // namespace sarnitex::engine
