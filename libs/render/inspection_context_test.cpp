// The inspection context over both document sources: page map, named
// destinations (depth, cycles, first key wins, the tree before /Dests),
// destination arrays and views, name-tree listing and its budget, the
// named-destination lookup by text, and the entry readers.
#include "render/inspection_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "render/entry_readers.hpp"
#include "render/listings_fixture_test.hpp"

namespace sarnitex::render {
namespace {

using corvane::CorvaneObject;
using listings_test::FixtureSpec;
using listings_test::open_sources;

CorvaneObject ref(std::uint32_t n) { return CorvaneObject::reference({n, 0}); }
CorvaneObject name(const char* n) { return CorvaneObject::name(n); }
CorvaneObject num(double v) { return CorvaneObject::real(static_cast<float>(v)); }
CorvaneObject integer(std::int64_t v) { return CorvaneObject::integer(v); }
CorvaneObject arr(std::vector<CorvaneObject> items) { return CorvaneObject::array(std::move(items)); }

TEST(Destinations, ArraysViewsAndIndirection) {
  const auto sources = open_sources(FixtureSpec(3));
  corvane::CorvaneDictionary with_d;
  with_d.set("D", arr({ref(4), name("Fit")}));
  struct Case {
    const char* what;
    CorvaneObject value;
    std::optional<Destination> expected;
  };
  using V = DestinationView;
  const Case cases[] = {
      {"XYZ null 700 0", arr({ref(3), name("XYZ"), CorvaneObject::null(), integer(700), integer(0)}),
       Destination{0, {V::Xyz{std::nullopt, 700.0f, std::nullopt}}}},
      {"XYZ zoom 1.5", arr({ref(3), name("XYZ"), integer(10), integer(20), num(1.5)}),
       Destination{0, {V::Xyz{10.0f, 20.0f, 1.5f}}}},
      {"FitR normalised", arr({ref(3), name("FitR"), integer(100), integer(200), integer(50), integer(10)}),
       Destination{0, {V::FitR{{50, 10, 100, 200}}}}},
      {"FitR short", arr({ref(3), name("FitR"), integer(1), integer(2), integer(3)}), Destination{0, {V::Top{}}}},
      {"FitBV", arr({ref(4), name("FitBV"), integer(36)}), Destination{1, {V::FitV{36.0f}}}},
      {"FitBH without number", arr({ref(5), name("FitBH")}), Destination{2, {V::FitH{std::nullopt}}}},
      {"FitB", arr({ref(5), name("FitB")}), Destination{2, {V::Fit{}}}},
      {"unlisted view", arr({ref(3), name("Fitx")}), Destination{0, {V::Top{}}}},
      {"page alone", arr({ref(3)}), Destination{0, {V::Top{}}}},
      {"view name as string", arr({ref(3), CorvaneObject::string("Fit")}), Destination{0, {V::Top{}}}},
      {"integer page", arr({integer(3), name("Fit")}), Destination{3, {V::Fit{}}}},
      {"negative page", arr({integer(-1), name("Fit")}), std::nullopt},
      {"not a page object", arr({ref(1), name("Fit")}), std::nullopt},
      {"empty array", arr({}), std::nullopt},
      {"dictionary with D", CorvaneObject::dictionary(with_d), Destination{1, {V::Fit{}}}},
      {"a number", integer(1), std::nullopt},
  };
  for (const DocSource* source : sources.all()) {
    const InspectionContext context(*source);
    ASSERT_EQ(context.page_count(), 3u);
    for (const Case& c : cases) EXPECT_EQ(parse_destination(context, c.value, 0), c.expected) << c.what;
  }
}

// A 40-deep chain of name-tree nodes (objects 10..49), node k naming "dk";
// the last node's kid points back to the first.
std::map<std::uint64_t, std::string> deep_tree(int levels) {
  std::map<std::uint64_t, std::string> objects;
  for (int k = 0; k < levels; ++k) {
    const std::string kid = k + 1 < levels ? fmt::format("{} 0 R", 11 + k) : "10 0 R";
    objects[10 + k] = fmt::format("<< /Names [(d{}) [3 0 R /Fit] (shared) [{} /Fit]] /Kids [{}] >>", k, k, kid);
  }
  return objects;
}

TEST(NamedDestinations, DepthCyclesAndFirstKeyWins) {
  const FixtureSpec spec(2, "/Names << /Dests 10 0 R >> /Dests << /d0 [4 0 R /Fit] /only [4 0 R /Fit] >>",
                         deep_tree(40));
  const auto sources = open_sources(spec);
  for (const DocSource* source : sources.all()) {
    const InspectionContext context(*source);
    // Depths 0..32 plus the shared key.
    EXPECT_EQ(context.named_destinations.size(), 34u) << sources.name(source);
    EXPECT_TRUE(context.named_destinations.contains("d32"));
    EXPECT_FALSE(context.named_destinations.contains("d33"));
    // "shared" is first met at depth 0 with page integer 0.
    const CorvaneObject* shared = lookup_named_destination(context, "shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(parse_destination(context, *shared, 0), (Destination{0, {DestinationView::Fit{}}}));
    // The tree's value before /Dests; /Dests when the tree lacks the name.
    EXPECT_EQ(parse_destination(context, CorvaneObject::string("d0"), 0)->page, 0u);
    EXPECT_EQ(parse_destination(context, name("only"), 0)->page, 1u);
    EXPECT_EQ(parse_destination(context, CorvaneObject::string("d39"), 0), std::nullopt);
  }
}

TEST(NamedDestinations, SelfNamingAndChainsStopAfterNineLevels) {
  std::string names = "(self) (self) ";
  // n0 -> ... -> n8 -> page puts the page array at depth 9, one too deep;
  // m0 -> ... -> m7 -> page reaches it at depth 8.
  for (int i = 0; i < 8; ++i) names += fmt::format("(n{}) (n{}) ", i, i + 1);
  names += "(n8) [3 0 R /Fit] ";
  for (int i = 0; i < 7; ++i) names += fmt::format("(m{}) (m{}) ", i, i + 1);
  names += "(m7) [3 0 R /Fit]";
  const auto sources = open_sources(FixtureSpec(1, "/Names << /Dests << /Names [" + names + "] >> >>"));
  for (const DocSource* source : sources.all()) {
    const InspectionContext context(*source);
    EXPECT_EQ(parse_destination(context, CorvaneObject::string("self"), 0), std::nullopt);
    EXPECT_EQ(parse_destination(context, CorvaneObject::string("n0"), 0), std::nullopt);
    EXPECT_EQ(parse_destination(context, CorvaneObject::string("m0"), 0)->page, 0u);
  }
}

TEST(NamedDestinations, ResolveByTextOnlyOnExistingPages) {
  // Key "Ab" in UTF-16BE with a byte-order mark; "far" on page index 12.
  const auto sources = open_sources(
      FixtureSpec(10, "/Names << /Dests << /Names [<FEFF00410062> [5 0 R /FitH 300] (far) [12 /Fit]] >> >>"));
  for (const DocSource* source : sources.all()) {
    EXPECT_EQ(resolve_named_destination(*source, "Ab", std::nullopt), (Destination{2, {DestinationView::FitH{300.0f}}}));
    EXPECT_EQ(resolve_named_destination(*source, "far", std::nullopt), std::nullopt);
    EXPECT_EQ(resolve_named_destination(*source, "missing", std::nullopt), std::nullopt);
  }
}

TEST(NameTrees, ListingDecodesKeysChargesTheBudgetAndStopsAtCycles) {
  const auto sources = open_sources(FixtureSpec(1, "/Names << /EmbeddedFiles 10 0 R >>",
                                                {{10, "<< /Names [(a) 1 /b 2] /Kids [11 0 R 10 0 R 12 0 R] >>"},
                                                 {11, "<< /Names [<FEFF00E9> 3 (0123456789) 4 (c) 5] /Kids [10 0 R] >>"},
                                                 {12, "<< /Names [(d) 6] >>"}}));
  for (const DocSource* source : sources.all()) {
    const InspectionContext context(*source);
    const CorvaneObject root = ref(10);
    NameTreeVisited visited;
    std::uint64_t budget = 8;
    const auto entries = list_name_tree(context, resolve_or_keep(*source, root), visited, 0, budget);
    std::vector<std::string> keys;
    for (const auto& [key, value] : entries) keys.push_back(key);
    // "é" costs 4 (its UTF-16 bytes); the ten-byte key does not fit and
    // costs nothing; "c" and "d" fit what is left.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "", "\xC3\xA9", "c", "d"})) << sources.name(source);
    EXPECT_EQ(budget, 1u);
  }
}

TEST(EntryReaders, NamesTextsAndTypewriterContents) {
  const auto sources = open_sources(
      FixtureSpec(1, "",
                  {{10, "<< /Contents (  word\n) /T /Na#FFme /Subtype (Text) /Title <FEFF0041> /Gone 99 0 R "
                        "/Blank (\\000   ) >>"},
                   {11, "<< /Subtype /FreeText /IT /FreeTextTypeWriter /Contents (  word\n) /Blank (\\000  ) >>"}}));
  for (const DocSource* source : sources.all()) {
    const corvane::CorvaneDictionary& plain = *dictionary_of(resolve_or_keep(*source, ref(10)));
    const corvane::CorvaneDictionary& typewriter = *dictionary_of(resolve_or_keep(*source, ref(11)));
    EXPECT_EQ(read_text_entry(*source, plain, "Contents"), "word");
    EXPECT_EQ(read_text_entry(*source, typewriter, "Contents"), "  word\n");
    EXPECT_EQ(read_text_entry(*source, plain, "Blank"), std::nullopt);
    EXPECT_EQ(read_text_entry(*source, typewriter, "Blank"), std::nullopt);
    EXPECT_EQ(read_text_entry(*source, plain, "T"), "Na\xEF\xBF\xBDme");
    EXPECT_EQ(read_name_entry(*source, plain, "Subtype"), std::nullopt);
    EXPECT_EQ(read_text_entry(*source, plain, "Title"), "A");
    EXPECT_EQ(read_text_entry(*source, plain, "Gone"), std::nullopt);
    EXPECT_FALSE(expect_array(*plain.find("T")).has_value());
    EXPECT_TRUE(expect_array(arr({})).has_value());
  }
  std::string text = "cut";
  append_ellipsis(text);
  EXPECT_EQ(text, "cut\xE2\x80\xA6");
}

}  // namespace
}  // namespace sarnitex::render
