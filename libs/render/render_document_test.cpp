// Render documents and page jobs.
#include <gtest/gtest.h>

#include "render/render_document.hpp"

namespace sarnitex::render {
namespace {

TEST(RenderDocument, BytesThatAreNotAPdf) {
  RenderDocument doc(support::SharedBytes(support::to_bytes("not a pdf at all")), {});
  EXPECT_FALSE(doc.parsed());
  const PageRenderResult r = doc.render_page({});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "the document could not be parsed");
  EXPECT_TRUE(r.pixels.empty());
  EXPECT_EQ(r.width, 0u);
  EXPECT_EQ(r.height, 0u);
}

}  // namespace
}  // namespace sarnitex::render
