#include "support/secret.hpp"

#include <gtest/gtest.h>

using namespace sarnitex::support;

TEST(SecretBytes, KeepsItsContentThroughGrowthCopiesAndMoves) {
  SecretBytes s(std::string_view("pass"));
  for (int i = 0; i < 100; ++i) s.append(std::span<const std::uint8_t>(s.data(), 1));
  EXPECT_EQ(s.size(), 104u);
  SecretBytes copy = s;
  EXPECT_TRUE(copy == s);
  SecretBytes moved = std::move(copy);
  EXPECT_TRUE(moved == s);
  EXPECT_TRUE(copy.empty());
  moved.clear();
  EXPECT_TRUE(moved.empty());
  s.resize(2);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.data()[1], 'a');
}
