#include "maldrin_cmap/predefined.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "maldrin_cmap/bcmap.hpp"
#include "maldrin_cmap/test_util.hpp"

namespace sarnitex::maldrin_cmap {
namespace {

using namespace testing;

CMapId id(std::string_view name) { return cmap_name_from_bytes(support::as_bytes(name)); }

// Runs first in this binary (the suite is declared first): `Other` must not
// build the collection, and eight threads at once build it exactly once.
TEST(PredefinedCollection, BuiltOnceOnFirstUse) {
  EXPECT_FALSE(predefined_cmap(id("NotACMap")));
  EXPECT_FALSE(predefined_collection_built());
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &ok] {
      auto bytes = predefined_cmap(CMapId{static_cast<std::uint8_t>(t * 8), {}});
      if (!bytes) return;
      auto m = parse_cmap(bytes->view(), default_cmap_resolver(), 0);
      ok[t] = m.has_value();
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << t;
  EXPECT_TRUE(predefined_collection_built());
  EXPECT_EQ(predefined_collection_build_count(), 1u);
}

TEST(PredefinedCollection, Records) {
  for (std::size_t i = 0; i < kPredefinedCount; ++i) {
    auto bytes = predefined_cmap(CMapId{static_cast<std::uint8_t>(i), {}});
    ASSERT_TRUE(bytes) << i;
    auto m = parse_cmap(bytes->view(), default_cmap_resolver(), 0);
    ASSERT_TRUE(m) << kPredefinedCMapNames[i];
    EXPECT_EQ(m->name, support::to_bytes(kPredefinedCMapNames[i]));
  }
  EXPECT_FALSE(predefined_cmap(CMapId{kOtherCMap, support::to_bytes("H")}));

  auto rksj = parse_cmap(predefined_cmap(id("90ms-RKSJ-H"))->view(), default_cmap_resolver(), 0);
  ASSERT_TRUE(rksj);
  EXPECT_EQ(rksj->codespace_ranges.size(), 4u);
  EXPECT_EQ(lookup_cid(*rksj, 0x20, 1), 231u);
  EXPECT_EQ(lookup_cid(*rksj, 0x7E, 1), 631u);
  EXPECT_EQ(lookup_cid(*rksj, 0xA0, 1), 326u);
  EXPECT_EQ(lookup_cid(*rksj, 0x8140, 2), 633u);
  EXPECT_EQ(lookup_cid(*rksj, 0x05, 1), 231u);  // notdef range
  EXPECT_EQ(rksj->cid_system_info->collection, CharacterCollection::AdobeJapan1);

  auto vertical = parse_cmap(predefined_cmap(id("90ms-RKSJ-V"))->view(), default_cmap_resolver(), 0);
  ASSERT_TRUE(vertical && vertical->base);
  EXPECT_EQ(vertical->writing_mode, WritingMode::Vertical);
  EXPECT_EQ(vertical->base->name, support::to_bytes("90ms-RKSJ-H"));
  EXPECT_EQ(lookup_cid(*vertical, 0x20, 1), 231u);  // from the base

  auto identity = parse_cmap(predefined_cmap(id("Identity-H"))->view(), default_cmap_resolver(), 0);
  ASSERT_TRUE(identity);
  EXPECT_EQ(lookup_cid(*identity, 0x1234, 2), 0x1234u);

  auto ucs2 = parse_cmap(predefined_cmap(id("Adobe-Japan1-UCS2"))->view(), default_cmap_resolver(), 0);
  ASSERT_TRUE(ucs2 && ucs2->cid_system_info);
  EXPECT_EQ(ucs2->cid_system_info->collection, CharacterCollection::Custom);
  EXPECT_EQ(ucs2->cid_system_info->ordering, support::to_bytes("Adobe_Japan1_UCS2"));
  EXPECT_EQ(unicode_str(lookup_unicode(*ucs2, 34, false)), "U+0041");  // CID 34 is "A"
}

}  // namespace
}  // namespace sarnitex::maldrin_cmap
