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

using Overrides = std::vector<std::pair<ms::SyntaxObjRef, bool>>;

struct OcDocument {
  testing::Objects objects;
  OcDocument() {
    objects.add(5, "<< /Type /OCG /Name (five) /Usage << /View << /ViewState /OFF >> >> >>");
    objects.add(6, "<< /Type /OCG /Name (six) /Usage << /View << /ViewState /ON >> >> >>");
    objects.add(7, "<< /Type /OCG /Name (seven) >>");
    objects.add(8, "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>");
  }
  OptionalContent load(std::string_view catalog, bool view_usage = false, const Overrides& overrides = {}) {
    const ms::SyntaxObject dict = objects.parse(catalog);
    return OptionalContent::from_catalog(dict.get_if<ms::SyntaxDict>(), view_usage, overrides);
  }
  ms::SyntaxDict dict(std::string_view text) { return *objects.parse(text).get_if<ms::SyntaxDict>(); }
};

TEST(OptionalContent, Configuration) {
  OcDocument doc;
  struct Case {
    std::string catalog;
    bool view_usage;
    Overrides overrides;
    HiddenGroups hidden;
  };
  const std::string ocgs = "/OCGs [5 0 R 6 0 R 7 0 R]";
  const std::string as_view = "/AS [<< /Event /View /Category [/View] /OCGs [5 0 R 6 0 R] >>]";
  const Case cases[] = {
      {"<< >>", false, {{{5, 0}, false}}, {{5, 0}}},
      {"<< /OCProperties 3 >>", false, {}, {}},
      {"<< /OCProperties << " + ocgs + " /D << /BaseState /OFF /ON [5 0 R] >> >> >>", false, {}, {{6, 0}, {7, 0}}},
      {"<< /OCProperties << " + ocgs + " /D << /ON [5 0 R] /OFF [5 0 R] >> >> >>", false, {}, {{5, 0}}},
      // View usage hides 5 although ON lists it, only when asked for.
      {"<< /OCProperties << " + ocgs + " /D << /ON [5 0 R] " + as_view + " >> >> >>", true, {}, {{5, 0}}},
      {"<< /OCProperties << " + ocgs + " /D << /ON [5 0 R] " + as_view + " >> >> >>", false, {}, {}},
      {"<< /OCProperties << " + ocgs + " /D << /BaseState /OFF " + as_view + " >> >> >>", true, {}, {{5, 0}, {7, 0}}},
      {"<< /OCProperties << " + ocgs +
           " /D << /AS [<< /Event /Print /Category [/View] /OCGs [5 0 R] >>] >> >> >>",
       true, {}, {}},
      {"<< /OCProperties << " + ocgs + " /D << /AS [<< /Event /View /Category [/Print] /OCGs [5 0 R] >>] >> >> >>",
       true, {}, {}},
      // Overrides come last, in order.
      {"<< /OCProperties << " + ocgs + " /D << /OFF [7 0 R] >> >> >>", false, {{{7, 0}, true}, {{6, 0}, false}},
       {{6, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(doc.load(c.catalog, c.view_usage, c.overrides).hidden, c.hidden) << c.catalog;
}

TEST(OptionalContent, MembershipAndExpressions) {
  OcDocument doc;
  const OptionalContent oc = doc.load("<< /OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [6 0 R] >> >> >>");
  struct Case {
    std::string dict;
    bool visible;
  };
  std::string deep = "5 0 R";
  for (int i = 0; i < 33; ++i) deep = "[/Or " + deep + "]";
  const std::string too_deep = "[/Or " + deep + "]";
  const Case cases[] = {
      {"<< /OCGs [5 0 R 6 0 R] /P /AllOn >>", false},
      {"<< /OCGs [5 0 R 6 0 R] /P /AnyOn >>", true},
      {"<< /OCGs [5 0 R 6 0 R] >>", true},
      {"<< /OCGs [5 0 R 6 0 R] /P /AnyOff >>", true},
      {"<< /OCGs [5 0 R 6 0 R] /P /AllOff >>", false},
      {"<< /OCGs 6 0 R /P /AllOn >>", false},
      {"<< /OCGs [] /P /AllOff >>", true},
      {"<< /P /AllOn >>", true},
      {"<< /OCGs [5 0 R] /P /AllOff >>", false},
      {"<< /VE [/Not 6 0 R] /OCGs [6 0 R] /P /AllOn >>", true},
      // Invalid expressions fall back to the policy.
      {"<< /VE [/Not 5 0 R 6 0 R] /OCGs [6 0 R] /P /AllOn >>", false},
      {"<< /VE [/And] /OCGs [6 0 R] >>", false},
      {"<< /VE [/and 5 0 R] /OCGs [6 0 R] >>", false},
      {"<< /VE [/Or 7 0 R] /OCGs [6 0 R] >>", false},
      {"<< /VE [/And 5 0 R [/Or 6 0 R 5 0 R]] /OCGs [6 0 R] >>", true},
      {"<< /VE " + deep + " /OCGs [6 0 R] >>", true},
      {"<< /VE " + too_deep + " /OCGs [6 0 R] >>", false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> visibility;
    push_membership_visibility(oc, visibility, doc.dict(c.dict));
    EXPECT_EQ(visibility, std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.visible)}) << c.dict;
  }
}

TEST(OptionalContent, ObjectsAndNesting) {
  OcDocument doc;
  const OptionalContent oc = doc.load("<< >>", false, {{{6, 0}, false}});
  std::vector<std::uint8_t> visibility;
  EXPECT_FALSE(push_object_visibility(oc, visibility, doc.dict("<< /Subtype /Form >>")));
  EXPECT_FALSE(push_object_visibility(oc, visibility, doc.dict("<< /OC 3 >>")));
  EXPECT_TRUE(visibility.empty());
  // An OCG by reference, an OCMD by reference (membership rules), a direct one.
  EXPECT_TRUE(push_object_visibility(oc, visibility, doc.dict("<< /OC 5 0 R >>")));
  EXPECT_TRUE(push_object_visibility(oc, visibility, doc.dict("<< /OC 8 0 R >>")));
  EXPECT_TRUE(push_object_visibility(oc, visibility, doc.dict("<< /OC << /OCGs [5 0 R] >> >>")));
  EXPECT_EQ(visibility, (std::vector<std::uint8_t>{1, 0, 0}));  // visible content inside hidden stays hidden
  visibility.clear();
  push_group_visibility(oc, visibility, doc.dict("<< /Type /OCG >>"), {6, 0});
  push_group_visibility(oc, visibility, doc.dict("<< /Type /OCG >>"), {5, 0});
  EXPECT_EQ(visibility, (std::vector<std::uint8_t>{0, 0}));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
