#include "maldrin_syntax/object_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

TEST(ObjectStreamOffsets, HeaderPairsMadeAbsolute) {
  auto offsets = [](std::uint64_t n, std::uint64_t first, std::string_view data) {
    return maldrin_object_stream_offsets(n, first, support::as_bytes(data));
  };
  auto t = offsets(2, 20, "10 0 % c\n 11 5 rest");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->members, (std::vector<SyntaxObjectStreamOffsets::Member>{{10, 20}, {11, 25}}));
  EXPECT_TRUE(offsets(0, 0, "")->members.empty());
  EXPECT_FALSE(offsets(2, 0, "10 0"));                   // too few numbers
  EXPECT_FALSE(offsets(1, 0, "4294967296 0"));           // number out of range
  EXPECT_FALSE(offsets(1, 0, "1 -5"));                   // negative offset
  EXPECT_FALSE(offsets(1, UINT64_MAX, "1 1"));           // First + offset beyond 64 bits
  EXPECT_TRUE(offsets(1, UINT64_MAX, "1 0"));
  // A count far beyond the data reserves nothing and fails at the data's end.
  EXPECT_FALSE(offsets(UINT64_MAX, 0, "1 0"));
}

class MemberTest : public ::testing::Test {
 protected:
  std::string data = "  % note\r\n  42 <</A 12>> (s) 7 0 R";
  // Offsets: 0 (whitespace and a comment before 42), 15 (the dictionary),
  // 20 (inside it, at 12), 25 (the string), 29 (a reference), and the end.
  SyntaxObjectStream view(const SyntaxContext& ctx = SyntaxContext()) {
    auto t = std::make_shared<SyntaxObjectStreamOffsets>();
    for (std::uint64_t off : {0ull, 15ull, 20ull, 25ull, 29ull, 34ull, 99ull, 15ull})
      t->members.push_back({1, off});
    return maldrin_object_stream_context(support::as_bytes(data), ctx, t);
  }
};

TEST_F(MemberTest, MembersAreChosenByIndexAlone) {
  SyntaxObjectStream s = view();
  EXPECT_EQ(s.member<std::int32_t>(0), 42);
  EXPECT_EQ(s.member<SyntaxDict>(1)->get<std::int32_t>("A"), 12);
  EXPECT_EQ(s.member<std::int32_t>(2), 12);  // in the middle of another member
  EXPECT_EQ(s.member<SyntaxString>(3)->str(), "s");
  EXPECT_EQ(s.member<SyntaxObjRef>(4), (SyntaxObjRef{7, 0}));
  EXPECT_FALSE(s.member<SyntaxObjRef>(3));
  EXPECT_FALSE(s.member<SyntaxObject>(5));  // offset equal to the length
  EXPECT_FALSE(s.member<SyntaxObject>(6));  // beyond it
  EXPECT_TRUE(s.member<SyntaxDict>(7));     // same offset as member 1
  EXPECT_FALSE(s.member<SyntaxObject>(8));
  EXPECT_FALSE(s.member<SyntaxObject>(4294967295u));
  EXPECT_FALSE(s.member<SyntaxName>(0));  // another kind
}

TEST_F(MemberTest, ACommentRunningToTheEndReadsAsNothing) {
  data = "1 % note";
  auto t = std::make_shared<SyntaxObjectStreamOffsets>();
  t->members.push_back({1, 1});
  SyntaxObjectStream s = maldrin_object_stream_context(support::as_bytes(data), SyntaxContext(), t);
  EXPECT_FALSE(s.member<SyntaxObject>(0));
  auto empty = maldrin_object_stream_context(support::as_bytes(data), SyntaxContext(),
                                             std::make_shared<SyntaxObjectStreamOffsets>());
  EXPECT_FALSE(empty.member<SyntaxObject>(0));
}

TEST_F(MemberTest, TheMemberContextIsAnExclusiveCopyWithInObjectStreamSet) {
  testing::TestDoc t;
  SyntaxDocument doc = t.build();
  const SyntaxContext base = doc.context();
  SyntaxObjectStream s = view(base);
  EXPECT_TRUE(s.context().in_object_stream());
  EXPECT_FALSE(base.in_object_stream());
  EXPECT_NE(s.context().record(), base.record());
  EXPECT_TRUE(s.member<SyntaxDict>(1)->context().in_object_stream());
  // A no-document context is copied as it is.
  EXPECT_TRUE(view(SyntaxContext(true)).context().plain_syntax());
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
