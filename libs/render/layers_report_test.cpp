// The layer listing: opening visibility from BaseState, ON, OFF and usage
// applications; names; radio groups; the panel order with its limits.
#include "render/layers_report.hpp"

#include "render/report_fixture_test.hpp"

namespace sarnitex::render {
namespace {

using report_test::both_sources;
using report_test::report_file;

// Layers a (20), b (21), c (22), d (23) and the configuration `d`.
LayerListing layers_of(const std::string& ocgs, const std::string& config,
                       std::map<std::uint64_t, std::string> objects = {}) {
  for (std::uint64_t n = 20; n < 24; ++n)
    objects.emplace(n, fmt::format("<< /Type /OCG /Name ({}) >>", static_cast<char>('a' + (n - 20))));
  const auto s = both_sources(report_file(1, "/OCProperties << /OCGs " + ocgs + " /D " + config + " >>", objects));
  std::vector<LayerListing> results;
  for (const DocSource* source : s.all()) {
    if (!source) continue;
    InspectionContext context(*source);
    results.push_back(list_layers(context, **source->catalog()));
  }
  if (results.size() == 2) {
    EXPECT_EQ(results[0].layers, results[1].layers);
    EXPECT_EQ(results[0].radio_groups, results[1].radio_groups);
    EXPECT_EQ(results[0].layer_order, results[1].layer_order);
  }
  return results.empty() ? LayerListing{} : results[0];
}

std::vector<bool> visibility(const LayerListing& l) {
  std::vector<bool> out;
  for (const LayerEntry& e : l.layers) {
    EXPECT_EQ(e.visible, e.initial);
    out.push_back(e.visible);
  }
  return out;
}

constexpr const char* kTwo = "[20 0 R 21 0 R]";

TEST(LayerListing, OpeningVisibility) {
  EXPECT_EQ(visibility(layers_of(kTwo, "<< /BaseState /OFF /ON [20 0 R] >>")), (std::vector<bool>{true, false}));
  EXPECT_EQ(visibility(layers_of(kTwo, "<< /ON [20 0 R] /OFF [20 0 R] >>")), (std::vector<bool>{false, true}));
  EXPECT_EQ(visibility(layers_of(kTwo, "<< /BaseState /Unchanged >>")), (std::vector<bool>{true, true}));
  EXPECT_EQ(visibility(layers_of(kTwo, "5")), (std::vector<bool>{true, true}));

  // A View usage application wins over OFF; two that disagree give off.
  const std::map<std::uint64_t, std::string> usage = {
      {30, "<< /Type /OCG /Name (u) /Usage << /View << /ViewState /ON >> >> >>"},
      {31, "<< /Type /OCG /Name (v) /Usage << /View << /ViewState /OFF >> >> >>"},
  };
  EXPECT_EQ(visibility(layers_of("[30 0 R]", "<< /OFF [30 0 R] /AS [<< /Event /View /Category [/View] /OCGs [30 0 R] >>] >>",
                                 usage)),
            (std::vector<bool>{true}));
  // Applications for another event are not read.
  const std::map<std::uint64_t, std::string> flip = usage;
  EXPECT_EQ(visibility(layers_of("[30 0 R 31 0 R]",
                                 "<< /AS [<< /Event /View /Category [/View] /OCGs [30 0 R 31 0 R] >> << /Event /Print "
                                 "/Category [/Print] /OCGs [30 0 R] >>] >>",
                                 flip)),
            (std::vector<bool>{true, false}));
}

TEST(LayerListing, RepeatsDirectGroupsAndNames) {
  const LayerListing l = layers_of("[20 0 R 20 0 R << /Type /OCG /Name (direct) >> 40 0 R 21 0 R]", "<< >>",
                                   {{40, "<< /Type /OCG >>"}});
  ASSERT_EQ(l.layers.size(), 3u);
  EXPECT_EQ(l.layers[0].name, "a");
  EXPECT_EQ(l.layers[0].number, 20u);
  EXPECT_EQ(l.layers[1].name, "Layer");
  EXPECT_EQ(l.layers[2].name, "b");
}

TEST(LayerListing, RadioGroupsNeedTwoMembers) {
  const LayerListing l = layers_of(kTwo, "<< /RBGroups [[20 0 R 21 0 R] [22 0 R] 5 [23 0 R /X 20 0 R]] >>");
  EXPECT_EQ(l.radio_groups, (std::vector<std::vector<CorvaneObjectId>>{{{20, 0}, {21, 0}}, {{23, 0}, {20, 0}}}));
}

using Order = std::vector<LayerOrderEntry>;

TEST(LayerListing, OrderWithLabelsSelfReferenceAndDepthLimit) {
  const std::string four = "[20 0 R 21 0 R 22 0 R 23 0 R]";
  EXPECT_EQ(layers_of(four, "<< /Order [20 0 R [(Tools) 21 0 R 22 0 R] 23 0 R] >>").layer_order,
            (Order{{0, std::size_t{0}}, {0, std::string("Tools")}, {1, std::size_t{1}}, {1, std::size_t{2}},
                   {0, std::size_t{3}}}));

  // An Order array that holds itself: its members once.
  EXPECT_EQ(layers_of(four, "<< /Order 50 0 R >>", {{50, "[20 0 R 50 0 R 21 0 R]"}}).layer_order,
            (Order{{0, std::size_t{0}}, {0, std::size_t{1}}}));

  // 40 arrays deep: entries down to depth 32 only.
  std::string nested = "20 0 R";
  for (int i = 0; i < 40; ++i) nested = "[20 0 R " + nested + "]";
  const Order deep = layers_of(four, "<< /Order " + nested + " >>").layer_order;
  ASSERT_FALSE(deep.empty());
  EXPECT_EQ(deep.back().depth, 32u);
  EXPECT_EQ(deep.size(), 33u);

  // A label string reached by reference is decoded once and reused.
  EXPECT_EQ(layers_of(four, "<< /Order [[60 0 R 20 0 R] [60 0 R 21 0 R]] >>", {{60, "(Shared)"}}).layer_order,
            (Order{{0, std::string("Shared")}, {1, std::size_t{0}}, {0, std::string("Shared")}, {1, std::size_t{1}}}));
}

TEST(LayerListing, OrderStopsAt4096Entries) {
  std::string order = "[";
  for (int i = 0; i < 5000; ++i) order += "20 0 R ";
  order += "]";
  EXPECT_EQ(layers_of(kTwo, "<< /Order " + order + " >>").layer_order.size(), 4096u);
}

}  // namespace
}  // namespace sarnitex::render
