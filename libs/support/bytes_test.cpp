#include "support/bytes.hpp"

#include <gtest/gtest.h>

using namespace sarnitex::support;

TEST(SharedBytes, SlicesShareTheBufferAndClampToTheirRange) {
  SharedBytes all(to_bytes("hello world"));
  SharedBytes world = all.slice(6);
  EXPECT_EQ(as_chars(world.view()), "world");
  EXPECT_EQ(world.owner().get(), all.owner().get());
  EXPECT_EQ(as_chars(world.slice(1, 3).view()), "orl");
  EXPECT_EQ(as_chars(world.slice(3, 100).view()), "ld");
  EXPECT_TRUE(world.slice(50, 2).empty());
  EXPECT_TRUE(SharedBytes().slice(1, 1).empty());
}
