#include "maldrin_interpret/page_services.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;

TEST(PageServices, AnnotationSubtypes) {
  for (std::string_view name : {"Redact", "3D", "FileAttachment", "Ink", "PrinterMark", "Projection", "TrapNet"})
    EXPECT_TRUE(is_known_annotation_subtype(support::as_bytes(name))) << name;
  for (std::string_view name : {"3d", "Polyline", "Stamps", "", "Link "})
    EXPECT_FALSE(is_known_annotation_subtype(support::as_bytes(name))) << name;

  Objects o;
  o.add(1, "/Widget");
  struct Case {
    std::string dict;
    bool not_link_or_widget;
  } cases[] = {
      {"<< /Subtype /Link >>", false}, {"<< /Subtype /Widget >>", false}, {"<< /Subtype 1 0 R >>", false},
      {"<< /Subtype /link >>", true},  {"<< /Subtype /Popup >>", true},   {"<< >>", true},
      {"<< /Subtype (Link) >>", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(annotation_is_not_link_or_widget(*o.parse(c.dict).get_if<ms::SyntaxDict>()), c.not_link_or_widget) << c.dict;
}

TEST(PageServices, ColorAsCmyk) {
  auto cmyk = [](SharedColorSpace s, std::vector<float> c, float alpha) {
    Color color{std::move(s), {}, alpha};
    for (float v : c) color.components.push_back(v);
    return color_as_cmyk(color);
  };
  using Five = std::array<float, 5>;
  EXPECT_EQ(cmyk(ColorSpace::device_gray(), {0.25f}, 1), (Five{0, 0, 0, 0.75f, 1}));
  EXPECT_EQ(cmyk(ColorSpace::device_gray(), {1.5f}, 1), (Five{0, 0, 0, 0, 1}));
  EXPECT_EQ(cmyk(ColorSpace::device_gray(), {}, 1), (Five{0, 0, 0, 1, 1}));
  EXPECT_EQ(cmyk(ColorSpace::device_cmyk(), {0.2f, 1.4f}, 1.2f), (Five{0.2f, 1, 0, 0, 1}));
  EXPECT_FALSE(cmyk(ColorSpace::device_rgb(), {0, 0, 0}, 1));
}

TEST(PageServices, Cmyk8ToRgb8) {
  std::uint8_t src[10] = {};
  std::uint8_t dst[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(cmyk8_to_rgb8(support::ByteView(src, 10), std::span<std::uint8_t>(dst, 6)));
  EXPECT_FALSE(cmyk8_to_rgb8(support::ByteView(src, 8), std::span<std::uint8_t>(dst, 5)));
  EXPECT_EQ(dst[0], 9);
  EXPECT_TRUE(cmyk8_to_rgb8(support::ByteView(), std::span<std::uint8_t>()));
  EXPECT_TRUE(cmyk8_to_rgb8(support::ByteView(src, 8), std::span<std::uint8_t>(dst, 6)));
  EXPECT_EQ(std::vector<int>(dst, dst + 6), (std::vector<int>{255, 255, 255, 255, 255, 255}));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
