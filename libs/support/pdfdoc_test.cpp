#include "support/pdfdoc.hpp"

#include <gtest/gtest.h>

using namespace sarnitex::support;

TEST(PdfDoc, EveryByteWithACharacterRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = pdfdoc_code_point(static_cast<std::uint8_t>(b));
    if (b == 0x9F) {
      EXPECT_EQ(cp, 0xFFFDu);
      continue;
    }
    EXPECT_EQ(pdfdoc_byte(cp), static_cast<std::uint8_t>(b)) << b;
  }
  EXPECT_EQ(pdfdoc_code_point(0x18), 0x02D8u);
  EXPECT_EQ(pdfdoc_code_point(0xA0), 0x20ACu);
  EXPECT_EQ(pdfdoc_byte(0x00A0), std::nullopt);  // no-break space has no byte
  EXPECT_EQ(pdfdoc_byte(0x4E00), std::nullopt);
}
