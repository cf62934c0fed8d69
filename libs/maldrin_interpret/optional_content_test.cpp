#include "maldrin_interpret/optional_content.hpp"

#include <gtest/gtest.h>

#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;

TEST(OptionalContentStates, OnAndOffArrays) {
  testing::Objects objects;
  objects.add(5, "<< /Type /OCG /Name (five) >>");
  objects.add(6, "<< /Type /OCG /Name (six) >>");
  objects.add(7, "<< /Type /OCG /Name (seven) >>");
  objects.add(9, "[5 0 R]");
  objects.add(10, "11 0 R");
  objects.add(11, "[6 0 R 42 (x) 7 0 R]");
  struct Case {
    std::string_view config;
    HiddenGroups hidden_before;
    HiddenGroups hidden_after;
  };
  const HiddenGroups all = {{5, 0}, {6, 0}, {7, 0}};
  const Case cases[] = {
      // BaseState OFF: ON shows group 5 only.
      {"<< /ON [5 0 R] >>", all, {{6, 0}, {7, 0}}},
      // Listed in both: hidden.
      {"<< /ON [5 0 R] /OFF [5 0 R] >>", all, {{5, 0}, {6, 0}, {7, 0}}},
      // A reference to the array, through a chain; numbers and strings skipped.
      {"<< /ON 10 0 R >>", all, {{5, 0}}},
      {"<< /ON 9 0 R /OFF [6 0 R] >>", {}, {{6, 0}}},
      // Not an array, or missing: nothing changes.
      {"<< /ON 5 /OFF (x) >>", {{7, 0}}, {{7, 0}}},
      {"<< >>", {{7, 0}}, {{7, 0}}},
      // A generation is part of the name.
      {"<< /ON [5 1 R] >>", {{5, 0}}, {{5, 0}}},
  };
  for (const Case& c : cases) {
    const ms::SyntaxObject config = objects.parse(c.config);
    ASSERT_TRUE(config.get_if<ms::SyntaxDict>()) << c.config;
    HiddenGroups hidden = c.hidden_before;
    apply_oc_state_array(*config.get_if<ms::SyntaxDict>(), hidden, "ON", true);
    apply_oc_state_array(*config.get_if<ms::SyntaxDict>(), hidden, "OFF", false);
    EXPECT_EQ(hidden, c.hidden_after) << c.config;
  }
}

TEST(OptionalContentStates, ReferenceChainsStopAt33Hops) {
  testing::Objects objects;
  for (std::uint32_t n = 100; n < 140; ++n) objects.add(n, std::to_string(n + 1) + " 0 R");
  objects.add(140, "[5 0 R]");
  const ms::SyntaxObject config = objects.parse("<< /OFF 100 0 R >>");
  HiddenGroups hidden;
  apply_oc_state_array(*config.get_if<ms::SyntaxDict>(), hidden, "OFF", false);
  EXPECT_TRUE(hidden.empty());
  const ms::SyntaxObject near = objects.parse("<< /OFF 120 0 R >>");
  apply_oc_state_array(*near.get_if<ms::SyntaxDict>(), hidden, "OFF", false);
  EXPECT_EQ(hidden, (HiddenGroups{{5, 0}}));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
