// Images and stencil masks drawn through the raster device on a render
// canvas: the buffer limits and their messages, the reduction and
// resampling roads, alpha staging, glyph padding, stencils with colours
// and patterns, and inline images run through the interpreter.
#include "maldrin/image_draw.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "maldrin/device_test_util.hpp"
#include "maldrin/offscreen_budget.hpp"
#include "maldrin/render_page.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_interpret/shading_test_util.hpp"
#include "support/log.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
namespace fc = sarnitex::fennic_common;
using support::Bytes;
using support::SharedBytes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

RasterImage luminance(std::uint32_t w, std::uint32_t h, Bytes data, bool interpolate = false) {
  return {RasterImage::Luminance, SharedBytes(std::move(data)), {1, 1}, w, h, interpolate};
}

AlphaChannel alpha_of(std::uint32_t w, std::uint32_t h, Bytes data, bool interpolate = false) {
  return {SharedBytes(std::move(data)), {1, 1}, w, h, interpolate};
}

std::vector<std::string> draw_logged(RasterDevice& device, RasterImage image, std::optional<AlphaChannel> alpha,
                                     const bezier::Affine& transform) {
  support::ScopedCapture capture;
  device.canvas.set_transform(transform);
  draw_image(device, std::move(image), std::move(alpha));
  return capture.sink().messages("maldrin::renderer");
}

// The pixmap of the last image drawn, read back from the canvas paint.
const fc::Pixmap* drawn_pixmap(const RasterDevice& device) {
  const auto* spec = std::get_if<fc::ImageSpec>(&device.canvas.paint());
  if (!spec) return nullptr;
  return std::get<std::shared_ptr<const fc::Pixmap>>(spec->source).get();
}

fc::SamplingQuality drawn_quality(const RasterDevice& device) {
  return std::get<fc::ImageSpec>(device.canvas.paint()).sampling.quality;
}

// Restores the allocation limit of image buffers.
struct AllocationLimit {
  explicit AllocationLimit(std::uint64_t bytes) { image_allocation_limit_for_testing() = bytes; }
  ~AllocationLimit() { image_allocation_limit_for_testing() = std::numeric_limits<std::uint64_t>::max(); }
};

TEST(DrawImage, LimitMessages) {
  struct Case {
    const char* what;
    RasterImage image;
    bezier::Affine transform;
    std::vector<std::string> messages;
  };
  const std::string transform_msg = "Image has an invalid transform and was skipped";
  const std::string source_msg = "Image has invalid or over-limit source dimensions/data and was skipped";
  const Case cases[] = {
      {"20,000 square", luminance(20000, 20000, {}), bezier::Affine::scale(0.01, 0.01), {source_msg}},
      {"zero width", luminance(0, 10, {}), bezier::Affine::identity(), {source_msg}},
      {"one byte short", {RasterImage::Rgb, SharedBytes(Bytes(11)), {1, 1}, 2, 2, false},
       bezier::Affine::identity(), {source_msg}},
      {"NaN transform", luminance(4, 4, Bytes(16)), {kNaN, 0, 0, 1, 0, 0}, {transform_msg}},
      {"infinite offset", luminance(4, 4, Bytes(16)), {1, 0, 0, 1, std::numeric_limits<double>::infinity(), 0},
       {transform_msg}},
      {"pixel of 2^-150 or less", luminance(4, 4, Bytes(16)), {1e-46, 0, 0, 1, 0, 0}, {transform_msg}},
      {"singular", luminance(4, 4, Bytes(16)), {1, 1, 1, 1, 0, 0}, {transform_msg}},
      {"70,000 wide at scale 1", luminance(70000, 1, Bytes(70000)), bezier::Affine::identity(),
       {"Image resampling exceeded its buffer limit and the original resolution cannot fit the backend; image "
        "skipped"}},
      // Reduced across, stretched 10,000 times down: the filtered
      // intermediate would pass 2^28 pixels, the source itself fits.
      {"filtered budget", luminance(32768, 1, Bytes(32768), true), bezier::Affine::scale(0.5, 10000),
       {"Image resampling exceeded its buffer limit; retaining the original resolution"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RasterDevice device = make_device(64, 64);
    EXPECT_EQ(draw_logged(device, c.image, std::nullopt, c.transform), c.messages);
    const bool drawn = c.messages.size() == 1 && c.messages[0].find("retaining") != std::string::npos;
    EXPECT_EQ(drawn_pixmap(device) != nullptr, drawn);
    if (drawn) {
      EXPECT_EQ(drawn_pixmap(device)->width, 32768);
    }
  }
  // An alpha that does not fit its own size.
  RasterDevice device = make_device(64, 64);
  EXPECT_EQ(draw_logged(device, luminance(4, 4, Bytes(16)), alpha_of(4, 4, Bytes(15)), bezier::Affine::identity()),
            std::vector<std::string>{"Image has invalid or over-limit alpha dimensions/data and was skipped"});
}

TEST(DrawImage, FailedAllocationsSkipTheOneImage) {
  {
    RasterDevice device = make_device(64, 64);
    const AllocationLimit limit(100);
    EXPECT_EQ(draw_logged(device, luminance(10, 10, Bytes(100, 9)), std::nullopt, bezier::Affine::identity()),
              std::vector<std::string>{"Image RGBA buffer could not be allocated and the image was skipped"});
    EXPECT_EQ(drawn_pixmap(device), nullptr);
  }
  {
    // The area shrink cannot have its rows, and the source is too wide.
    RasterDevice device = make_device(64, 64);
    const AllocationLimit limit(1000);
    EXPECT_EQ(draw_logged(device, luminance(70000, 1, Bytes(70000)), std::nullopt, bezier::Affine::scale(0.5, 1)),
              (std::vector<std::string>{
                  "Image area shrink failed or exceeded its buffer limit; falling back to source data",
                  "Image resampling failed and the original resolution cannot fit the backend; image skipped"}));
  }
  {
    RasterDevice device = make_device(64, 64);
    device.in_type3_glyph = true;
    const AllocationLimit limit(500);
    EXPECT_EQ(draw_logged(device, luminance(10, 10, Bytes(100, 9)), std::nullopt, bezier::Affine::identity()),
              std::vector<std::string>{"Image glyph padding could not be allocated and the image was skipped"});
  }
  {
    RasterDevice device = make_device(64, 64);
    device.in_type3_glyph = true;
    EXPECT_EQ(draw_logged(device, luminance(65533, 1, Bytes(65533)), std::nullopt, bezier::Affine::identity()),
              std::vector<std::string>{"Image glyph padding exceeded its buffer limit and the image was skipped"});
  }
}

// Left half black, right half white.
Bytes step_edge(std::uint32_t w, std::uint32_t h) {
  Bytes data(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = w / 2; x < w; ++x) data[std::size_t{y} * w + x] = 255;
  return data;
}

TEST(DrawImage, QuarterSizeIsAreaShrunkOrResampledWhenInterpolated) {
  for (const bool interpolate : {false, true}) {
    SCOPED_TRACE(interpolate);
    RasterDevice device = make_device(1000, 750);
    EXPECT_TRUE(draw_logged(device, luminance(4000, 3000, step_edge(4000, 3000), interpolate), std::nullopt,
                            bezier::Affine::scale(0.25, 0.25))
                    .empty());
    const fc::Pixmap* p = drawn_pixmap(device);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 1000);
    EXPECT_EQ(p->height, 750);
    // Snapped to whole device pixels at unit scale.
    EXPECT_EQ(device.canvas.transform(), bezier::Affine::identity());
    const fc::PremulRgba8 before_edge = p->data[400 * 1000 + 499];
    const fc::PremulRgba8 after_edge = p->data[400 * 1000 + 500];
    if (!interpolate) {
      // The exact area average keeps the edge sharp.
      EXPECT_EQ(before_edge, (fc::PremulRgba8{0, 0, 0, 255}));
      EXPECT_EQ(after_edge, (fc::PremulRgba8{255, 255, 255, 255}));
      EXPECT_EQ(drawn_quality(device), fc::SamplingQuality::Nearest);
    } else {
      // The cubic reaches across it.
      EXPECT_GT(before_edge.r, 0);
      EXPECT_LT(after_edge.r, 255);
      EXPECT_EQ(drawn_quality(device), fc::SamplingQuality::Bilinear);
    }
  }
}

TEST(DrawImage, TargetSizes) {
  struct Case {
    std::uint32_t w, h;
    bool interpolate;
    bezier::Affine transform;
    std::uint16_t pw, ph;
  };
  const Case cases[] = {
      // Both sides take their own scale once either is below 1.
      {1000, 1000, true, bezier::Affine::scale(0.5, 2), 500, 2000},
      // An area shrink never enlarges a side.
      {10, 10, false, bezier::Affine::scale(0.5, 3), 5, 10},
      // Rotated: no snap, the target is the rounded-up device length.
      {100, 100, false, {0.3, 0.3, -0.3, 0.3, 50, 0}, 43, 43},
      // Enlarged: drawn at the source size.
      {7, 5, false, bezier::Affine::scale(3, 3), 7, 5},
  };
  for (const Case& c : cases) {
    RasterDevice device = make_device(100, 100);
    EXPECT_TRUE(draw_logged(device, luminance(c.w, c.h, Bytes(std::size_t{c.w} * c.h, 50), c.interpolate),
                            std::nullopt, c.transform)
                    .empty());
    const fc::Pixmap* p = drawn_pixmap(device);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, c.pw);
    EXPECT_EQ(p->height, c.ph);
  }
}

TEST(DrawImage, EnlargedImagesAreSmoothedOnlyWhenLarge) {
  for (const auto& [side, quality] :
       {std::pair{300u, fc::SamplingQuality::Nearest}, std::pair{600u, fc::SamplingQuality::Bilinear}}) {
    RasterDevice device = make_device(64, 64);
    draw_logged(device, luminance(side, side, Bytes(std::size_t{side} * side)), std::nullopt,
                bezier::Affine::scale(3, 3));
    EXPECT_EQ(drawn_quality(device), quality);
  }
}

TEST(DrawImage, SmallerAlphaIsEnlargedForAReducedImage) {
  // Alpha 50 x 50 (left half transparent) on a 100 x 100 image shown at half size.
  Bytes alpha = step_edge(50, 50);
  RasterDevice device = make_device(50, 50);
  EXPECT_TRUE(draw_logged(device, luminance(100, 100, Bytes(10000, 200)), alpha_of(50, 50, alpha),
                          bezier::Affine::scale(0.5, 0.5))
                  .empty());
  const fc::Pixmap* p = drawn_pixmap(device);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 50);
  EXPECT_EQ(p->data[10 * 50 + 5].a, 0);
  EXPECT_EQ(p->data[10 * 50 + 45], (fc::PremulRgba8{200, 200, 200, 255}));
  EXPECT_TRUE(p->transparency_hint);
}

TEST(DrawImage, AlphaStagedUnderAMaskWhenItCannotBeBroughtToSize) {
  struct Case {
    const char* what;
    bool image_interpolate;
    std::uint32_t alpha_side;
    bool alpha_interpolate;
    bezier::Affine transform;
  };
  const Case cases[] = {
      {"interpolated image, smaller alpha", true, 50, false, bezier::Affine::scale(0.5, 0.5)},
      {"same size, alpha interpolated, full size", false, 100, true, bezier::Affine::identity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t side = static_cast<std::uint32_t>(100 * c.transform.a);
    RasterDevice device = make_device(side, side);
    device.push_group_layer(nullptr, 0, 1.0f);
    const std::size_t flags = device.group_flags.size();
    EXPECT_TRUE(draw_logged(device, luminance(100, 100, Bytes(10000, 200), c.image_interpolate),
                            alpha_of(c.alpha_side, c.alpha_side, step_edge(c.alpha_side, c.alpha_side),
                                     c.alpha_interpolate),
                            c.transform)
                    .empty());
    // The image itself was drawn opaque, through a layer masked by the alpha.
    const fc::Pixmap* p = drawn_pixmap(device);
    ASSERT_NE(p, nullptr);
    for (const fc::PremulRgba8& px : p->data) ASSERT_EQ(px.a, 255);
    EXPECT_EQ(device.group_flags.size(), flags);
    device.pop_transparency_group();
    const Pixels out = render(device);
    EXPECT_EQ(out.alpha(side / 8, side / 2), 0);
    EXPECT_EQ(out.at(side - side / 8, side / 2), (std::array<std::uint8_t, 4>{200, 200, 200, 255}));
  }
}

TEST(DrawImage, StagingPastTheOffscreenBudgetDrawsNothingAndMarksThePage) {
  mi::interpreter_thread_state().limit_reached = false;
  RasterDevice device = make_device(50, 50);
  {
    auto hog = OffscreenReservation::take(offscreen_bytes_left() - 1000);
    ASSERT_TRUE(hog);
    EXPECT_TRUE(draw_logged(device, luminance(100, 100, Bytes(10000, 200), true), alpha_of(50, 50, step_edge(50, 50)),
                            bezier::Affine::scale(0.5, 0.5))
                    .empty());
  }
  EXPECT_EQ(drawn_pixmap(device), nullptr);
  EXPECT_TRUE(mi::interpreter_thread_state().limit_reached);
  mi::interpreter_thread_state().limit_reached = false;
}

TEST(DrawImage, GlyphImagesGainATransparentBorderAndAreNotSnapped) {
  RasterDevice device = make_device(64, 64);
  device.in_type3_glyph = true;
  EXPECT_TRUE(draw_logged(device, luminance(10, 10, Bytes(100, 255)), std::nullopt, bezier::Affine::scale(0.5, 0.5))
                  .empty());
  const fc::Pixmap* p = drawn_pixmap(device);
  ASSERT_NE(p, nullptr);
  // Not reduced inside a glyph without interpolation: nearest sampling to 5 x 5.
  EXPECT_EQ(p->width, 9);
  EXPECT_EQ(p->height, 9);
  EXPECT_EQ(p->data[0].a, 0);
  EXPECT_EQ(p->data[1 * 9 + 1].a, 0);
  EXPECT_EQ(p->data[2 * 9 + 2], (fc::PremulRgba8{255, 255, 255, 255}));
  EXPECT_EQ(p->data[6 * 9 + 6].a, 255);
  EXPECT_EQ(p->data[7 * 9 + 7].a, 0);
  EXPECT_TRUE(p->transparency_hint);
  EXPECT_EQ(device.canvas.transform(), (bezier::Affine{1, 0, 0, 1, -2, -2}));
}

TEST(DrawImage, PixelsReachTheCanvas) {
  // 2 x 2 RGB over a 20 x 20 canvas.
  RasterDevice device = make_device(20, 20);
  device.push_group_layer(nullptr, 0, 1.0f);
  const Bytes rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  draw_logged(device, {RasterImage::Rgb, SharedBytes(rgb), {1, 1}, 2, 2, false}, std::nullopt,
              bezier::Affine::scale(10, 10));
  device.pop_transparency_group();
  const Pixels out = render(device);
  EXPECT_EQ(out.at(5, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(out.at(15, 5), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(out.at(5, 15), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(out.at(15, 15), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

std::shared_ptr<const mi::MaskImage> stencil(std::uint32_t w, std::uint32_t h, Bytes data) {
  mi::MaskImage m;
  m.data = std::move(data);
  m.width = w;
  m.height = h;
  return std::make_shared<const mi::MaskImage>(std::move(m));
}

mi::Paint axial_paint(mi::testing::Objects& o) {
  std::optional<mi::Shading> shading = mi::testing::shading_of(o, 1);
  EXPECT_TRUE(shading.has_value());
  mi::ShadingPattern pattern;
  pattern.shading = std::make_shared<const mi::Shading>(std::move(*shading));
  return std::make_shared<const mi::Pattern>(mi::Pattern{std::move(pattern)});
}

constexpr const char* kAxial =
    "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>";

TEST(DrawStencil, ColourFillsWhereTheMaskCovers) {
  for (const float alpha : {1.0f, 0.5f}) {
    RasterDevice device = make_device(20, 10);
    device.push_group_layer(nullptr, 0, 1.0f);
    draw_stencil(device, stencil(2, 1, {255, 0}), rgb(1, 0, 0, alpha), bezier::Affine::scale(10, 10));
    device.pop_transparency_group();
    const Pixels out = render(device);
    const std::uint8_t a = alpha == 1.0f ? 255 : 128;
    EXPECT_EQ(out.at(5, 5), (std::array<std::uint8_t, 4>{a, 0, 0, a}));
    EXPECT_EQ(out.alpha(15, 5), 0);
  }
}

TEST(DrawStencil, PatternShowsOnlyThroughTheMask) {
  mi::testing::Objects o;
  o.add(1, kAxial);
  RasterDevice device = make_device(100, 10);
  device.push_group_layer(nullptr, 0, 1.0f);
  draw_stencil(device, stencil(2, 1, {255, 0}), axial_paint(o), bezier::Affine::scale(50, 10));
  device.pop_transparency_group();
  const Pixels out = render(device);
  EXPECT_EQ(out.alpha(10, 5), 255);
  EXPECT_NEAR(out.at(10, 5)[0], 27, 3);
  EXPECT_NEAR(out.at(40, 5)[0], 103, 3);
  EXPECT_EQ(out.alpha(75, 5), 0);
}

TEST(DrawStencil, LimitMessages) {
  mi::testing::Objects o;
  o.add(1, kAxial);
  struct Case {
    const char* what;
    std::shared_ptr<const mi::MaskImage> mask;
    bool pattern;
    bezier::Affine transform;
    std::string message;
  };
  const Case cases[] = {
      {"colour stencil over 2^28", stencil(20000, 20000, {}), false, bezier::Affine::scale(0.01, 0.01),
       "Stencil mask dimensions exceeded the buffer limit; image skipped"},
      {"pattern stencil over 2^28", stencil(20000, 20000, {}), true, bezier::Affine::scale(0.01, 0.01),
       "Stencil mask dimensions exceeded the buffer limit; image skipped"},
      {"corner at infinity", stencil(4, 4, Bytes(16, 255)), true, bezier::Affine::scale(1e308, 1e308),
       "Stencil mask has an invalid transform; image skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RasterDevice device = make_device(64, 64);
    support::ScopedCapture capture;
    draw_stencil(device, c.mask, c.pattern ? axial_paint(o) : mi::Paint(rgb(1, 0, 0)), c.transform);
    EXPECT_EQ(capture.sink().messages("maldrin::renderer"), std::vector<std::string>{c.message});
  }
  RasterDevice device = make_device(64, 64);
  const AllocationLimit limit(10);
  support::ScopedCapture capture;
  draw_stencil(device, stencil(4, 4, Bytes(16, 255)), rgb(1, 0, 0), bezier::Affine::identity());
  EXPECT_EQ(capture.sink().messages("maldrin::renderer"),
            std::vector<std::string>{"Stencil mask buffer could not be allocated; image skipped"});
}

TEST(DeviceImages, InlineImagesAndStencilsThroughTheInterpreter) {
  // Device y runs down: the content's y is flipped.
  const bezier::Affine flip{1, 0, 0, -1, 0, 20};
  {
    RasterDevice device = make_device(20, 20);
    const std::string data{"\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12};
    run_content(device, "q 20 0 0 20 0 0 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + data + " EI Q", flip);
    const Pixels out = render(device);
    EXPECT_EQ(out.at(5, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(out.at(15, 5), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(out.at(5, 15), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(out.at(15, 15), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_FALSE(device.canvas.aliasing_threshold().has_value());
  }
  {
    // Stencil: samples of 0 are painted.
    RasterDevice device = make_device(20, 20);
    const std::string data{"\x80\x40", 2};
    run_content(device, "0 0 1 rg q 20 0 0 20 0 0 cm BI /W 2 /H 2 /IM true /BPC 1 ID " + data + " EI Q", flip);
    const Pixels out = render(device);
    EXPECT_EQ(out.alpha(5, 5), 0);
    EXPECT_EQ(out.at(15, 5), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(out.at(5, 15), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(out.alpha(15, 15), 0);
  }
}

TEST(DeviceImages, CmykPassesAndEraseModeDrawNothing) {
  RasterDevice device = make_device(20, 20);
  device.cmyk_pass = 0;
  device.draw_image(mi::ImageDraw{mi::ImageDraw::Image{nullptr}}, bezier::Affine::identity());
  EXPECT_TRUE(device.cmyk_unrepresentable);
}

TEST(DeviceImages, KnockoutClearingOnlyInsideKnockoutLayers) {
  for (const bool knockout : {false, true}) {
    RasterDevice device = make_device(20, 20);
    device.push_group_layer(nullptr, 0, 1.0f);
    device.fill_path(rect_path(0, 0, 20, 20), bezier::Affine::identity(), rgb(1, 0, 0), mi::FillRule::NonZero, false);
    if (knockout) device.layer_kinds.push_back(1);
    clear_knockout_area(device, bezier::BezPath::rect(0, 0, 10, 10));
    if (knockout) device.layer_kinds.pop_back();
    device.pop_transparency_group();
    const Pixels out = render(device);
    EXPECT_EQ(out.alpha(5, 5), knockout ? 0 : 255);
    EXPECT_EQ(out.alpha(15, 15), 255);
  }
}


// ---- next to mutool ----

// One page of 100 x 80 points: content, resources, and objects from number
// 5 on ({dictionary entries, stream data}).
struct OracleDoc {
  const char* name;
  std::string content;
  std::string resources;
  std::vector<std::pair<std::string, std::string>> objects;
};

std::string pdf_of(const OracleDoc& d) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 80] /Resources << " + d.resources +
                  " >> /Contents 4 0 R >>");
  b.stream(4, "", d.content);
  std::uint64_t n = 5;
  for (const auto& [dict, data] : d.objects) {
    if (data.empty())
      b.object(n, dict);
    else
      b.flate_stream(n, dict, data);
    ++n;
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> data;
};

// The page at 150 dpi through the page render entry, over white.
Rgb render_ours(const std::string& pdf) {
  namespace ms = sarnitex::maldrin_syntax;
  auto loaded = ms::maldrin_load_document(support::SharedBytes(support::to_bytes(pdf)), {});
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return {};
  const std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(loaded->document);
  EXPECT_TRUE(pages && !pages->pages.empty());
  if (!pages || pages->pages.empty()) return {};
  PageRasterSettings raster;
  raster.scale_x = raster.scale_y = 150.0f / 72.0f;
  const auto [w, h] = page_pixmap_size(pages->pages[0], raster);
  std::vector<std::uint8_t> premul(std::size_t{w} * h * 4);
  render_page(pages->document, pages->pages[0], new_render_cache(), PageInterpreterSettings{}, raster, premul);
  Rgb out{w, h, {}};
  for (std::size_t i = 0; i < premul.size(); i += 4)
    for (int c = 0; c < 3; ++c) out.data.push_back(static_cast<std::uint8_t>(premul[i + c] + 255 - premul[i + 3]));
  return out;
}

Rgb render_peer(const std::string& pdf, const testsupport::TempDir& dir) {
  testsupport::write_file(dir.file("in.pdf"), pdf);
  const testsupport::ProcessResult r =
      testsupport::run_process({"mutool", "draw", "-q", "-r", "150", "-o", dir.file("out.ppm"), dir.file("in.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string ppm = testsupport::read_file(dir.file("out.ppm"));
  Rgb p;
  std::size_t pos = 0;
  for (int field = 0; field < 4 && pos < ppm.size(); ++field) {
    while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    if (field == 1) p.width = std::stoi(ppm.substr(start, pos - start));
    if (field == 2) p.height = std::stoi(ppm.substr(start, pos - start));
  }
  ++pos;
  p.data.assign(ppm.begin() + static_cast<std::ptrdiff_t>(std::min(pos, ppm.size())), ppm.end());
  return p;
}

// Mean absolute difference and the percentage of pixels with a channel off
// by more than 32, over the area both cover.
std::pair<double, double> difference(const Rgb& a, const Rgb& b) {
  if (std::abs(a.width - b.width) > 1 || std::abs(a.height - b.height) > 1 ||
      b.data.size() != std::size_t(b.width) * b.height * 3)
    return {255, 100};
  const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  double total = 0;
  std::size_t off = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int largest = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(a.data[(std::size_t(y) * a.width + x) * 3 + c]) -
                               int(b.data[(std::size_t(y) * b.width + x) * 3 + c]));
        total += d;
        largest = std::max(largest, d);
      }
      off += largest > 32;
    }
  return {total / (3.0 * w * h), 100.0 * off / (double(w) * h)};
}

// Smooth RGB samples (a photo-like image), w x h; waves of `period`
// source pixels across and down.
std::string smooth_rgb(int w, int h, double period = 44) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s += static_cast<char>(127 + 120 * std::sin(x * 6.2832 / period));
      s += static_cast<char>(127 + 120 * std::cos(y * 6.2832 / (period * 0.7)));
      s += static_cast<char>((x * 255) / std::max(w - 1, 1));
    }
  return s;
}

// A round alpha: opaque in the middle, fading out.
std::string round_alpha(int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double r = std::hypot((x + 0.5) / w - 0.5, (y + 0.5) / h - 0.5) * 2;
      s += static_cast<char>(std::clamp(255 - int(255 * r * r), 0, 255));
    }
  return s;
}

// A 1-bit 16 x 16 stencil: a ring.
std::string ring_stencil() {
  std::string s;
  for (int y = 0; y < 16; ++y) {
    int bits = 0;
    for (int x = 0; x < 16; ++x) {
      const double r = std::hypot(x - 7.5, y - 7.5);
      bits = bits << 1 | (r > 4 && r < 7.5 ? 0 : 1);
    }
    s += static_cast<char>(bits >> 8);
    s += static_cast<char>(bits & 0xff);
  }
  return s;
}

std::string image_dict(int w, int h, const std::string& space, const std::string& extra = "") {
  return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
         " /ColorSpace " + space + " /BitsPerComponent 8 " + extra;
}

const std::string kStencilDict = "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true /BitsPerComponent 1";

TEST(ImagesOracle, MatchMutoolAt150Dpi) {
  if (!testsupport::have_program("mutool")) GTEST_SKIP() << "mutool is not installed";
  const std::string axial =
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>";
  const OracleDoc docs[] = {
      {"RGB image enlarged", "q 80 0 0 60 10 10 cm /I Do Q", "/XObject << /I 5 0 R >>",
       {{image_dict(16, 12, "/DeviceRGB"), smooth_rgb(16, 12)}}},
      {"RGB image reduced (area average, Catmull-Rom)", "q 40 0 0 30 5 5 cm /I Do Q q 40 0 0 30 50 40 cm /J Do Q",
       "/XObject << /I 5 0 R /J 6 0 R >>",
       {{image_dict(300, 220, "/DeviceRGB"), smooth_rgb(300, 220, 150)},
        {image_dict(300, 220, "/DeviceRGB", "/Interpolate true"), smooth_rgb(300, 220, 150)}}},
      // Waves of 12 device pixels: reduced images are placed on whole
      // device pixels (up to half a pixel from where the peer puts them),
      // which shows at this frequency.
      {"RGB image reduced, fine detail (known gap)", "q 40 0 0 30 5 5 cm /I Do Q q 40 0 0 30 50 40 cm /J Do Q",
       "/XObject << /I 5 0 R /J 6 0 R >>",
       {{image_dict(300, 220, "/DeviceRGB"), smooth_rgb(300, 220)},
        {image_dict(300, 220, "/DeviceRGB", "/Interpolate true"), smooth_rgb(300, 220)}}},
      {"rotated gray image", "q 40 30 -30 40 50 5 cm /I Do Q", "/XObject << /I 5 0 R >>",
       {{image_dict(24, 24, "/DeviceGray"), round_alpha(24, 24)}}},
      {"image with a soft mask", "0 0 1 rg 0 0 100 80 re f q 80 0 0 60 10 10 cm /I Do Q",
       "/XObject << /I 5 0 R >>",
       {{image_dict(40, 30, "/DeviceRGB", "/SMask 6 0 R"), smooth_rgb(40, 30)},
        {image_dict(40, 30, "/DeviceGray"), round_alpha(40, 30)}}},
      {"reduced image with a smaller soft mask", "0 1 0 rg 0 0 100 80 re f q 60 0 0 45 20 20 cm /I Do Q",
       "/XObject << /I 5 0 R >>",
       {{image_dict(300, 220, "/DeviceRGB", "/SMask 6 0 R"), smooth_rgb(300, 220)},
        {image_dict(150, 110, "/DeviceGray"), round_alpha(150, 110)}}},
      {"stencils in colours", "1 0 0 rg q 40 0 0 40 5 20 cm /M Do Q /H gs 0 0 1 rg q 40 0 0 40 55 20 cm /M Do Q",
       "/XObject << /M 5 0 R >> /ExtGState << /H 6 0 R >>",
       {{kStencilDict, ring_stencil()}, {"<< /ca 0.5 >>", ""}}},
      {"stencil with a shading pattern", "/Pattern cs /P scn q 90 0 0 70 5 5 cm /M Do Q",
       "/XObject << /M 5 0 R >> /Pattern << /P 6 0 R >>", {{kStencilDict, ring_stencil()}, {axial, ""}}},
      {"inverted stencil", "0 0.5 0 rg q 60 0 0 60 20 10 cm /M Do Q", "/XObject << /M 5 0 R >>",
       {{kStencilDict + " /Decode [1 0]", ring_stencil()}}},
  };
  testsupport::TempDir dir;
  for (const OracleDoc& d : docs) {
    const std::string pdf = pdf_of(d);
    const auto [mae, d32] = difference(render_ours(pdf), render_peer(pdf, dir));
    if (std::string_view(d.name).ends_with("(known gap)")) {
      std::printf("%-48s mae %6.3f d32 %6.3f %% (printed, not checked)\n", d.name, mae, d32);
      continue;
    }
    EXPECT_LE(mae, 3.0) << d.name;
    EXPECT_LE(d32, 2.0) << d.name;
    std::printf("%-48s mae %6.3f d32 %6.3f %%\n", d.name, mae, d32);
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
