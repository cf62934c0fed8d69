#include "maldrin_syntax/dict.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;

// Dictionaries are views: the bytes they were read from are kept here.
std::optional<SyntaxDict> dict_of(std::string_view s, const SyntaxContext& ctx = SyntaxContext()) {
  static std::deque<std::string> kept;
  SyntaxReader r = reader_over(kept.emplace_back(s));
  return r.parse_dict(ctx, kDictOpen, kDictClose);
}

std::string keys(int n, std::string_view prefix = "K") {
  std::string s;
  for (int i = 0; i < n; ++i) s += "/" + std::string(prefix) + std::to_string(i) + " " + std::to_string(i) + " ";
  return s;
}

TEST(LazyDict, RecordsKeyOffsetsWhileReading) {
  auto empty = dict_of("<<>>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes().size(), 4u);
  ASSERT_TRUE(empty->record()->key_index->get());
  EXPECT_TRUE(empty->record()->key_index->get()->empty());

  auto two = dict_of("<</A 1/B 2>>");
  EXPECT_EQ(two->bytes().size(), 12u);
  EXPECT_EQ(two->find_key("A"), 5u);
  EXPECT_EQ(two->find_key("B"), 9u);
  EXPECT_EQ(dict_of("<</A 1/A 2>>")->find_key("A"), 9u);
  auto refs = dict_of("<< /A 1 0 R /B (x) >>");
  EXPECT_EQ(refs->find_key("A"), 6u);
  EXPECT_EQ(refs->find_key("B"), 15u);
  auto stray = dict_of("<</A 1 5 /B 2>>");
  EXPECT_EQ(stray->find_key("A"), 5u);
  EXPECT_EQ(stray->find_key("B"), 12u);
}

TEST(LazyDict, MalformedDictionariesFail) {
  struct Case {
    std::string_view in;
    std::uint64_t pos;
    bool at_end;
  } cases[] = {
      {"<</A>>", 4, false},     // a key without a value: the value's position
      {"<</A 1", 6, true},      // cut off
      {"<</A 1>", 6, true},     // a lone ">" where a key is expected
      {"<</A#zz 1>>", 2, false},
      {"< /A 1>>", 0, false},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    EXPECT_FALSE(r.parse_dict(SyntaxContext(), kDictOpen, kDictClose)) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
    EXPECT_EQ(r.at_end, c.at_end) << c.in;
    EXPECT_EQ(r.depth, 0u) << c.in;
  }
  SyntaxReader deep = reader_over("<<>>");
  deep.depth = 128;
  EXPECT_FALSE(deep.parse_dict(SyntaxContext(), kDictOpen, kDictClose));
  EXPECT_EQ(deep.pos, 0u);
}

TEST(LazyDict, ThirtyTwoKeysAreIndexedWhileReadingThirtyThreeOnFirstLookup) {
  const auto before = key_index_builds_for_testing();
  auto small = dict_of("<<" + keys(32) + ">>");
  auto large = dict_of("<<" + keys(33) + ">>");
  EXPECT_TRUE(small->record()->key_index->get());
  EXPECT_FALSE(large->record()->key_index->get());
  for (int i = 0; i < 33; ++i) {
    const std::string k = "K" + std::to_string(i);
    EXPECT_EQ(large->get<std::int32_t>(k), i);
    if (i < 32) {
      EXPECT_EQ(small->get<std::int32_t>(k), i);
    }
  }
  EXPECT_EQ(key_index_builds_for_testing() - before, 1u);
  // A large dictionary whose reading parsed stray objects keeps its index.
  auto stray = dict_of("<<" + keys(33) + " 99 (x) >>");
  EXPECT_TRUE(stray->record()->key_index->get());
  EXPECT_EQ(stray->get<std::int32_t>("K32"), 32);
}

TEST(LazyDict, InlineImageDictionaryEndsAtID) {
  SyntaxReader r = reader_over("/W 4 /H 2 /BPC 8 ID\nxyz");
  auto d = r.parse_dict(SyntaxContext(true), std::nullopt, kInlineImageEnd);
  ASSERT_TRUE(d);
  EXPECT_EQ(testing::str(d->bytes()), "/W 4 /H 2 /BPC 8 ID");
  EXPECT_TRUE(d->record()->inline_image);
  EXPECT_EQ(r.pos, 19u);
  EXPECT_EQ(d->get<std::int32_t>("BPC"), 8);
  SyntaxReader stray = reader_over("/W 4 5 /H 2 ID");
  EXPECT_FALSE(stray.parse_dict(SyntaxContext(true), std::nullopt, kInlineImageEnd));
}

TEST(LazyDict, TypedLookups) {
  SyntaxDict none;
  EXPECT_FALSE(none.get<std::int32_t>("A"));
  EXPECT_FALSE(none.contains_key("A"));

  EXPECT_EQ(dict_of("<< /A 1 /A 2 >>")->get<std::int32_t>("A"), 2);
  auto escaped = dict_of("<< /Ty#70e /Page >>");
  EXPECT_EQ(escaped->get<SyntaxName>("Type")->str(), "Page");
  EXPECT_FALSE(escaped->contains_key("Ty#70e"));
  EXPECT_EQ(dict_of("<< / 5 >>")->get<std::int32_t>(""), 5);

  auto mistyped = dict_of("<< /A (x) >>");
  EXPECT_FALSE(mistyped->get<std::int32_t>("A"));
  EXPECT_TRUE(mistyped->contains_key("A"));
  EXPECT_EQ(mistyped->get<SyntaxObject>("A")->kind(), SyntaxObject::Kind::String);

  auto stray = dict_of("<< /A 1 2 /B 3 >>");
  EXPECT_EQ(stray->get<std::int32_t>("A"), 1);
  EXPECT_EQ(stray->get<std::int32_t>("B"), 3);

  auto nested = dict_of("<< /A << /B 1 >> /C 2 >>");
  EXPECT_EQ(nested->get<std::int32_t>("C"), 2);
  EXPECT_EQ(nested->get<SyntaxDict>("A")->get<std::int32_t>("B"), 1);

  auto null = dict_of("<< /A null >>");
  EXPECT_TRUE(null->get<SyntaxObject>("A")->is_null());
  EXPECT_FALSE(null->get<SyntaxDict>("A"));

  // Without a document a reference is handed back as written and never
  // resolves.
  auto ref = dict_of("<< /A 1 0 R >>");
  auto unresolved = ref->get_unresolved<std::int32_t>("A");
  ASSERT_TRUE(unresolved.is_reference());
  EXPECT_EQ(unresolved.reference(), (SyntaxObjRef{1, 0}));
  EXPECT_FALSE(ref->get<std::int32_t>("A"));
  EXPECT_FALSE(ref->get<SyntaxObject>("A"));

  // The name form looks the name's decoded bytes up.
  SyntaxReader key = reader_over("/Ty#70e");
  EXPECT_EQ(escaped->get<SyntaxName>(*key.parse_name())->str(), "Page");
}

// ------------------------------------------------------------ the dictionary cache

std::string padded_dict(std::size_t length, char fill = 'x') {
  // "<</P (" + fill... + ")>>" of exactly `length` bytes.
  return "<</P (" + std::string(length - 9, fill) + ")>>";
}

class DictCacheTest : public ::testing::Test {
 protected:
  testing::TestDoc t;
  SyntaxDocument doc = t.build();
  SyntaxContext ctx = doc.context();
  SyntaxDictCache& cache() { return doc.data()->dict_cache(); }
};

TEST_F(DictCacheTest, LargeDictionaryReadAgainAtTheSameAddressIsAHit) {
  std::string buffer = padded_dict(1024) + " ";
  SyntaxReader first = reader_over(buffer);
  auto a = first.parse_dict(ctx, kDictOpen, kDictClose);
  ASSERT_TRUE(a);
  EXPECT_EQ(cache().size(), 1u);

  SyntaxReader again = reader_over(buffer);
  again.depth = 128;  // the lookup comes before the nesting test
  auto b = again.parse_dict(ctx, kDictOpen, kDictClose);
  ASSERT_TRUE(b);
  EXPECT_EQ(again.pos, 1024u);
  EXPECT_EQ(a->record()->key_index, b->record()->key_index);

  // Other bytes at the same address: a miss, and the entry is replaced.
  buffer[10] = 'y';
  SyntaxReader changed = reader_over(buffer);
  auto c = changed.parse_dict(ctx, kDictOpen, kDictClose);
  ASSERT_TRUE(c);
  EXPECT_NE(c->record()->key_index, a->record()->key_index);
  EXPECT_EQ(cache().size(), 1u);
  EXPECT_EQ(cache().stored_bytes(), 2048u);

  // Plain syntax never uses the cache.
  SyntaxReader plain = reader_over(buffer);
  auto p = plain.parse_dict(SyntaxContext(true), kDictOpen, kDictClose);
  EXPECT_NE(p->record()->key_index, c->record()->key_index);
}

TEST_F(DictCacheTest, WhatIsNotStored) {
  const std::string small = padded_dict(1023);
  EXPECT_TRUE(reader_over(small).parse_dict(ctx, kDictOpen, kDictClose));
  const std::string stray = "<</A 1 5" + std::string(1100, ' ') + ">>";
  EXPECT_TRUE(reader_over(stray).parse_dict(ctx, kDictOpen, kDictClose));
  EXPECT_TRUE(reader_over(padded_dict(2000)).parse_dict(SyntaxContext(), kDictOpen, kDictClose));
  EXPECT_EQ(cache().size(), 0u);
}

TEST_F(DictCacheTest, AtMost256Entries) {
  std::vector<std::string> buffers(257, padded_dict(1024));
  for (auto& b : buffers) EXPECT_TRUE(reader_over(b).parse_dict(ctx, kDictOpen, kDictClose));
  EXPECT_EQ(cache().size(), 256u);
}

TEST_F(DictCacheTest, AtMost8MiBOverTheDocumentsLife) {
  std::vector<std::string> buffers(9, padded_dict(1 << 20));
  for (auto& b : buffers) EXPECT_TRUE(reader_over(b).parse_dict(ctx, kDictOpen, kDictClose));
  EXPECT_EQ(cache().size(), 8u);
  EXPECT_EQ(cache().stored_bytes(), 8u << 20);
  const std::string another = padded_dict(1024);
  EXPECT_TRUE(reader_over(another).parse_dict(ctx, kDictOpen, kDictClose));
  EXPECT_EQ(cache().size(), 8u);
}

// ------------------------------------------------------------ concurrency

TEST(LazyDictConcurrency, EightThreadsDoingAFirstLookupBuildOneIndex) {
  for (int round = 0; round < 20; ++round) {
    auto d = dict_of("<<" + keys(40) + ">>");
    ASSERT_FALSE(d->record()->key_index->get());
    const auto before = key_index_builds_for_testing();
    std::barrier start(8);
    std::vector<std::optional<std::int32_t>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = d->get<std::int32_t>("K" + std::to_string(30 + i));
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(key_index_builds_for_testing() - before, 1u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], 30 + i);
  }
}

TEST(LazyDictConcurrency, ABuildThatThrowsLeavesTheCellEmpty) {
  SyntaxKeyIndexCell cell;
  EXPECT_THROW(cell.get_or_build([]() -> SyntaxKeyIndex { throw std::runtime_error("interrupted"); }),
               std::runtime_error);
  EXPECT_FALSE(cell.get());
  const SyntaxKeyIndex* built = cell.get_or_build([] {
    SyntaxKeyIndex i;
    i.insert(SmallBytes(reinterpret_cast<const std::uint8_t*>("A"), 1), 3);
    return i;
  });
  ASSERT_TRUE(built);
  EXPECT_EQ(built->find("A"), 3u);
  // A nested build on the building thread sees no index instead of waiting
  // on itself.
  SyntaxKeyIndexCell nested;
  const SyntaxKeyIndex* inner = reinterpret_cast<const SyntaxKeyIndex*>(1);
  nested.get_or_build([&] {
    inner = nested.get_or_build([] { return SyntaxKeyIndex(); });
    return SyntaxKeyIndex();
  });
  EXPECT_EQ(inner, nullptr);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
