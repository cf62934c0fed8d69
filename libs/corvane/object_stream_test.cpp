#include "corvane/object_stream.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"

#include "support/log.hpp"

namespace sarnitex::corvane {
namespace {

using O = CorvaneObject;
constexpr std::string_view kTarget = "corvane::object_stream";

struct Expanded {
  std::expected<CorvaneObjectStream, CorvaneError> result;
  std::vector<std::string> warnings;
};

CorvaneDictionary header_dict(std::optional<O> n, std::optional<O> first) {
  CorvaneDictionary d;
  d.set("Type", O::name("ObjStm"));
  if (n) d.set("N", *n);
  if (first) d.set("First", *first);
  return d;
}

// An object stream whose header is `header` padded to `first` bytes.
Expanded expand(std::string_view header, std::string_view bodies, std::optional<O> n, std::size_t first = 20,
                CorvaneMemberSelection select = [](std::uint32_t) { return true; }) {
  std::string content(header);
  content.resize(std::max(first, content.size()), ' ');
  content += bodies;
  support::ScopedCapture capture;
  CorvaneObjectBudget budget{kLoadObjectBudget};
  Expanded out{corvane_expand_object_stream(header_dict(n, O::integer(static_cast<std::int64_t>(first))),
                                            support::as_bytes(content), budget, select),
               {}};
  out.warnings = capture.sink().messages(kTarget);
  return out;
}

std::vector<std::uint32_t> numbers(const CorvaneObjectStream& s) {
  std::vector<std::uint32_t> out;
  for (const auto& [id, v] : s) out.push_back(id.number);
  return out;
}

TEST(CorvaneObjectStreamTest, MembersComeFromTheHeader) {
  auto three = expand("10 0 11 5 12 10", "(ten)[11] <</A 12>>", O::integer(3));
  ASSERT_TRUE(three.result);
  EXPECT_EQ(numbers(*three.result), (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(three.result->at({11, 0}), O::array({O::integer(11)}));
  EXPECT_TRUE(three.warnings.empty());

  auto wrong_n = expand("10 0 11 5 12 10", "(ten)[11] <</A 12>>", O::integer(2));
  ASSERT_TRUE(wrong_n.result);
  EXPECT_EQ(wrong_n.result->size(), 3u);
  EXPECT_EQ(wrong_n.warnings,
            (std::vector<std::string>{"object stream: the object stream dictionary specifies a wrong number of objects"}));

  auto huge_n = expand("1 0", "null", O::integer(1000001));
  EXPECT_EQ(huge_n.warnings.back(), "object stream: /N 1000001 exceeds 1000000; later members are ignored");
}

TEST(CorvaneObjectStreamTest, HeaderDamage) {
  auto oob = expand("1 0 2 500 3 3", "11 22", O::integer(3));
  ASSERT_TRUE(oob.result);
  EXPECT_EQ(numbers(*oob.result), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(oob.warnings, (std::vector<std::string>{"out-of-bounds offset in object stream"}));

  auto duplicate = expand("1 0 2 0", "(one)", O::integer(2));
  ASSERT_TRUE(duplicate.result);
  EXPECT_EQ(numbers(*duplicate.result), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(duplicate.warnings, (std::vector<std::string>{"duplicate offset in object stream"}));

  // Member 5 runs from 0 to 6, member 7 from 6 to the end, whatever the order.
  auto order = expand("7 6 5 0", "(five)(seven)", O::integer(2));
  ASSERT_TRUE(order.result);
  EXPECT_EQ(order.result->at({5, 0}), O::string("five"));
  EXPECT_EQ(order.result->at({7, 0}), O::string("seven"));

  auto twice = expand("4 0 4 3", "(a)(b)", O::integer(2));
  EXPECT_EQ(twice.result->at({4, 0}), O::string("b"));

  auto blank = expand("1 0 2 3", "(a) \r\n\t ", O::integer(2));
  EXPECT_EQ(numbers(*blank.result), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(blank.warnings, (std::vector<std::string>{"only whitespace after offset in object stream"}));

  // Signs and hexadecimal are no numbers; U+00A0 separates tokens.
  auto odd = expand("1 -0 2 0x3 3\xC2\xA0" "0", "(x)", O::integer(3));
  ASSERT_TRUE(odd.result);
  EXPECT_EQ(numbers(*odd.result), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(odd.warnings, std::vector<std::string>{});
}

TEST(CorvaneObjectStreamTest, Errors) {
  CorvaneObjectBudget budget{kLoadObjectBudget};
  const auto all = [](std::uint32_t) { return true; };
  const auto run = [&](CorvaneDictionary d, std::string_view content) {
    return corvane_expand_object_stream(d, support::as_bytes(content), budget, all);
  };
  EXPECT_EQ(run(header_dict(O::integer(1), O::integer(50)), "1 0 null").error(), CorvaneError::invalid_offset(50));
  EXPECT_EQ(run(header_dict(O::integer(1), O::integer(-1)), "1 0 null").error(), CorvaneError::numeric_too_small());
  EXPECT_EQ(run(header_dict(O::integer(1), O::real(1)), "1 0 null").error(), CorvaneError::object_type("Integer", "Real"));
  EXPECT_EQ(run(header_dict(O::integer(1), std::nullopt), "1 0 null").error(), CorvaneError::dict_key("First"));
  EXPECT_EQ(run(header_dict(std::nullopt, O::integer(4)), "1 0 null").error(), CorvaneError::dict_key("N"));
  EXPECT_TRUE(run(header_dict(std::nullopt, std::nullopt), "")->empty());
  EXPECT_EQ(run(header_dict(O::integer(1), O::integer(8)), "1 0 8\xFF   null").error(),
            CorvaneError::invalid_object_stream("invalid utf-8 sequence of 1 bytes from index 5"));
  EXPECT_EQ(run(header_dict(O::integer(1), O::integer(8)), "1 0 8 \xE2\x82 null").error(),
            CorvaneError::invalid_object_stream("incomplete utf-8 byte sequence from index 6"));
}

TEST(CorvaneObjectStreamTest, BudgetIsSharedAndSpent) {
  const std::string content = "1 0 2 8 3 16       [1 1 1] [2 2 2] [3 3 3]";
  const auto dict = header_dict(O::integer(3), O::integer(19));
  const auto all = [](std::uint32_t) { return true; };
  support::ScopedCapture capture;
  // Eight units: the first two members (four values each) fit.
  CorvaneObjectBudget budget{8};
  auto first = corvane_expand_object_stream(dict, support::as_bytes(content), budget, all);
  ASSERT_TRUE(first);
  EXPECT_EQ(numbers(*first), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(budget.load(), 0u);
  auto second = corvane_expand_object_stream(dict, support::as_bytes(content), budget, all);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(capture.sink().messages(kTarget),
            (std::vector<std::string>{"object stream: the object budget is spent; remaining members were skipped",
                                      "object stream: the object budget is spent; remaining members were skipped"}));

  // A budget that covers the whole stream gives back what was not used.
  CorvaneObjectBudget plenty{1000};
  ASSERT_TRUE(corvane_expand_object_stream(dict, support::as_bytes(content), plenty, all));
  EXPECT_EQ(plenty.load(), 1000u - 12u);
}

TEST(CorvaneObjectStreamTest, SingleLookupOfAHugeMemberIsOverBudget) {
  std::string member = "[";
  member.reserve(10'000'010);
  for (int i = 0; i < 5'000'000; ++i) member += "1 ";
  member += "]";
  CorvaneDictionary d = header_dict(O::integer(2), O::integer(20));
  std::string content = "8 0 9 ";
  content += std::to_string(member.size());
  content.resize(20, ' ');
  content += member + "(nine)";
  CorvaneStream stream = corvane_stream_new(d, Bytes(content.begin(), content.end()));
  support::ScopedCapture capture;
  CorvaneObjectBudget budget{kMemberBudgetCap};
  auto eight = corvane_parse_object_stream(stream, std::nullopt, budget, 8);
  ASSERT_TRUE(eight);
  EXPECT_TRUE(eight->empty());
  EXPECT_EQ(capture.sink().messages(kTarget),
            (std::vector<std::string>{"object stream: member 8 exceeds the object budget and was skipped"}));
  CorvaneObjectBudget fresh{kMemberBudgetCap};
  auto nine = corvane_parse_object_stream(stream, std::nullopt, fresh, 9);
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->at({9, 0}), O::string("nine"));
}

}  // namespace
}  // namespace sarnitex::corvane
