// The listings' iteration steps: usable quadrilaterals, fields under a
// root, custom document information entries.
#include "render/report_steps.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace sarnitex::render {
namespace {

using corvane::CorvaneDictionary;
using corvane::CorvaneObject;

TEST(ReportSteps, FiniteQuadsSkipGroupsWithUnusableValues) {
  corvane::CorvaneArray array;
  for (int i = 0; i < 17; ++i) array.push_back(CorvaneObject::integer(i));
  {
    const auto values = quad_number_values(array);
    FiniteQuadCursor cursor{values};
    ASSERT_TRUE(next_finite_quad(cursor));
    const auto second = next_finite_quad(cursor);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0], 8.0f);
    EXPECT_FALSE(next_finite_quad(cursor));  // the 17th value alone is dropped
  }
  array[3] = CorvaneObject::name("A");
  array[12] = CorvaneObject::real(std::numeric_limits<float>::infinity());  // 1e39 read as a float
  const auto values = quad_number_values(array);
  FiniteQuadCursor cursor{values};
  EXPECT_FALSE(next_finite_quad(cursor));
}

TEST(ReportSteps, DegenerateQuadsAreSkipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Quad quad;
    bool yielded;
  };
  const Case cases[] = {
      {"square", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, true},
      {"on a line", {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}}, false},
      {"a sliver", {{{0, 0}, {100, 0}, {100, 0.005f}, {0, 0.005f}}}, false},
      {"thin but real", {{{0, 0}, {100, 0}, {100, 2}, {0, 2}}}, true},
      {"NaN corners", {{{nan, 0}, {nan, 0}, {nan, 1}, {nan, 1}}}, false},
      {"one NaN corner", {{{0, 0}, {10, 0}, {10, 10}, {nan, 10}}}, true},
  };
  for (const Case& c : cases) {
    const Quad quads[] = {c.quad};
    QuadCursor cursor{quads};
    EXPECT_EQ(next_nondegenerate_quad(cursor).has_value(), c.yielded) << c.what;
  }
}

TEST(ReportSteps, ListedFieldsBelongUnderTheRoot) {
  corvane::CorvaneDocument doc = corvane::corvane_document_new();
  auto field = [](std::uint32_t parent) {
    CorvaneDictionary d;
    d.set("Parent", CorvaneObject::reference({parent, 0}));
    return CorvaneObject::dictionary(d);
  };
  doc.objects[{11, 0}] = field(10);  // a child of the root
  doc.objects[{12, 0}] = field(20);  // a child of another field
  doc.objects[{13, 0}] = field(20);
  const SecondaryReaderSource source(std::move(doc));
  const CorvaneObject root = CorvaneObject::reference({10, 0});
  const std::vector<CorvaneObject> candidates = {root,
                                                 CorvaneObject::reference({11, 0}),
                                                 CorvaneObject::reference({12, 0}),
                                                 CorvaneObject::reference({13, 0}),
                                                 CorvaneObject::reference({14, 0}),
                                                 CorvaneObject::integer(7)};
  const std::vector<corvane::CorvaneObjectId> listed = {{14, 0}};
  const std::set<corvane::CorvaneObjectId> children = {{11, 0}, {12, 0}};
  ListedFieldCursor cursor{candidates, &root, listed, &children, &source};
  std::vector<std::string> yielded;
  while (const CorvaneObject* c = next_listed_field(cursor))
    yielded.push_back(c->as_reference() ? std::to_string(c->as_reference()->number) : "direct");
  EXPECT_EQ(yielded, (std::vector<std::string>{"11", "13", "direct"}));
}

TEST(ReportSteps, CustomInfoEntriesAreNonStandardAndNotBlank) {
  corvane::CorvaneDocument doc = corvane::corvane_document_new();
  doc.objects[{3, 0}] = CorvaneObject::string("by reference");
  const SecondaryReaderSource source(std::move(doc));
  CorvaneDictionary info;
  info.set("Title", CorvaneObject::string("T"));
  info.set("Department", CorvaneObject::string(std::string("  Sales\0", 8)));
  info.set("Count", CorvaneObject::integer(3));
  info.set("Blank", CorvaneObject::string("   "));
  info.set("Ref", CorvaneObject::reference({3, 0}));
  info.set("Bad\xFFKey", CorvaneObject::string(std::string("\xFE\xFF\x30\x00\x00\x41", 6)));
  CustomInfoCursor cursor{&info, &source};
  std::vector<std::pair<std::string, std::string>> out;
  while (auto e = next_custom_info_entry(cursor)) out.push_back(*e);
  EXPECT_EQ(out, (std::vector<std::pair<std::string, std::string>>{
                     {"Department", "Sales"}, {"Ref", "by reference"}, {"Bad\xEF\xBF\xBDKey", "A"}}));

  CorvaneDictionary many;
  for (int i = 0; i < 300; ++i) many.set("K" + std::to_string(i), CorvaneObject::string("v"));
  CustomInfoCursor all{&many, &source};
  std::size_t count = 0;
  while (next_custom_info_entry(all)) ++count;
  EXPECT_EQ(count, kMaxCustomInfoEntries);
}

}  // namespace
}  // namespace sarnitex::render
