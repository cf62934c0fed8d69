// Page labels: the number tree read within its bounds from real bytes,
// label texts and limits, and labels written and read back.
#include "organize/page_labels.hpp"

#include <gtest/gtest.h>

#include <string>

#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::Objects;
using testing::open_objects;

const std::string kRefused = "Page labels could not be processed: ";

// Ten pages under 2 (objects 3..12), the catalog's PageLabels `labels`, more objects.
cos::Document labelled(const std::string& labels, Objects more = {}, int pages = 10) {
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  Objects o{{1, "<< /Type /Catalog /Pages 2 0 R" + (labels.empty() ? std::string() : " /PageLabels " + labels) + " >>"},
            {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"}};
  for (int i = 0; i < pages; ++i) o.emplace_back(3 + i, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  o.insert(o.end(), more.begin(), more.end());
  return open_objects(o);
}

std::string texts(const cos::Document& d, std::uint64_t pages) {
  auto ranges = read_page_labels(d);
  if (!ranges) return ranges.error().message();
  std::string out;
  for (std::uint64_t p = 0; p < pages; ++p) {
    auto t = label_text_at(range_for_page(*ranges, p), p);
    out += (p ? " " : "") + (t ? *t : t.error().message());
  }
  return out;
}

std::string utf16(const std::string& ascii) {
  std::string out = "\xFE\xFF";
  for (char c : ascii) out += std::string(1, '\0') + c;
  return out;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

TEST(PageLabelRead, Entries) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<< /Nums [0 << /S /r >> 4 << /S /D >>] >>", "i ii iii iv 1 2"},
      {"<< /Nums [0 << /S /D >> 3.0 << /S /a >> 3.5 << /S /R >> -1 << /S /R >> (4) << /S /R >> 4 7] >>",
       "1 2 3 a b c"},
      {"<< /Nums [0 << /S /D /St 0 >> 1 << /S /D /St -5 >> 2 << /S /D /St 2.5 >> 3 << /S /D /St 7.0 >>] >>",
       "1 1 1 7 8 9"},
      {"<< /Nums [0 << /S /Roman /P (x-) >> 2 << /P (p) /S /A /St 26 >>] >>", "x- x- pZ pAA pBB pCC"},
      // Two ranges on page 5: the kid's, met later, stays.
      {"<< /Nums [0 << /S /D >> 5 << /S /r >>] /Kids [<< /Nums [5 << /S /R >>] >>] >>", "1 2 3 4 5 I"},
      // A chain of two references to the node is read.
      {"<< /Kids [20 0 R] >>", "i ii iii iv v vi"},
      {"<< /Nums [0 << /S /D /St 4294967296 >>] >>",
       kRefused + "a first number exceeds the supported integer range"},
      {"<< /Nums [0 << /St 4294967296 /P (n) >>] >>", "n n n n n n"},
      {"<< /Kids [1 0 R] >>", "1 2 3 4 5 6"},  // the catalog is no node: nothing
      {"7", "1 2 3 4 5 6"},
  };
  for (const auto& [labels, expected] : cases)
    EXPECT_EQ(texts(labelled(labels, {{20, "21 0 R"}, {21, "<< /Nums [0 << /S /r >>] >>"}}), 6), expected) << labels;
  cos::Document direct_root = labelled("<< /Nums [0 << /S /r >>] >>");
  direct_root.trailer.set("Root", dict_of(direct_root, 1));
  EXPECT_TRUE(read_page_labels(direct_root)->empty());
}

TEST(PageLabelRead, DamagedTreesAreRefused) {
  std::string nums;
  for (int i = 0; i < 200'000; ++i) nums += std::to_string(i) + " 0 ";
  EXPECT_EQ(read_page_labels(labelled("<< /Nums [" + nums + "] >>")).error().message(),
            kRefused + "the number tree has too many entries");
  // One pair fewer fits: the root costs 1 and the pairs 199,999.
  nums.resize(nums.rfind(std::to_string(199'999)));
  EXPECT_TRUE(read_page_labels(labelled("<< /Nums [" + nums + "] >>")));

  EXPECT_EQ(read_page_labels(labelled("20 0 R", {{20, "<< /Kids [21 0 R] >>"}, {21, "<< /Kids [20 0 R] >>"}}))
                .error()
                .message(),
            kRefused + "the number tree repeats a node or contains a cycle");
  EXPECT_EQ(read_page_labels(labelled("<< /Kids [20 0 R] >>", {{20, "20 0 R"}})).error().message(),
            kRefused + "a number tree reference is cyclic or too deeply nested");

  // Depth: nodes 20.. nested; a node at depth 32 may not have kids.
  auto nested = [](int levels) {
    Objects o;
    for (int i = 0; i < levels; ++i) o.emplace_back(20 + i, "<< /Kids [" + std::to_string(21 + i) + " 0 R] >>");
    o.emplace_back(20 + levels, "<< /Nums [0 << /S /r >>] >>");
    return labelled("20 0 R", o);
  };
  EXPECT_EQ(texts(nested(32), 1), "i");
  EXPECT_EQ(read_page_labels(nested(33)).error().message(), kRefused + "the number tree is too deep");

  // Chains of references: 32 are followed, 33 are refused.
  auto chain = [](int refs) {
    Objects o;
    for (int i = 0; i + 1 < refs; ++i) o.emplace_back(20 + i, std::to_string(21 + i) + " 0 R");
    o.emplace_back(20 + refs - 1, "<< /S /r >>");
    return labelled("<< /Nums [0 20 0 R] >>", o);
  };
  EXPECT_EQ(texts(chain(32), 1), "i");
  EXPECT_EQ(read_page_labels(chain(33)).error().message(),
            kRefused + "a number tree reference is cyclic or too deeply nested");
}

TEST(PageLabelRead, PrefixBounds) {
  auto with_prefix = [](const std::string& bytes) {
    return read_page_labels(labelled("<< /Nums [0 << /S /D /P " + hex(bytes) + " >>] >>"));
  };
  EXPECT_EQ(with_prefix(utf16(std::string(1024, 'a')))->front().prefix.size(), 1024u);  // 2050 raw bytes
  EXPECT_EQ(with_prefix(utf16(std::string(1024, 'a')) + "b").error().message(),
            kRefused + "a raw prefix exceeds 2050 bytes");
  EXPECT_EQ(with_prefix(std::string(1024, 'a'))->front().prefix.size(), 1024u);
  EXPECT_EQ(with_prefix(std::string(1025, 'a')).error().message(),
            kRefused + "a decoded prefix exceeds 1024 UTF-8 bytes");

  std::string nums;
  const std::string prefix = hex(std::string(1024, 'p'));
  for (int i = 0; i < 4097; ++i) nums += std::to_string(i) + " << /P " + prefix + " >> ";
  EXPECT_EQ(read_page_labels(labelled("<< /Nums [" + nums + "] >>")).error().message(),
            kRefused + "decoded prefixes exceed 4 MiB in total");
}

TEST(PageLabelText, NumeralsAndLimits) {
  using S = LabelStyle;
  const std::vector<std::tuple<PageLabelRange, std::uint64_t, std::string>> cases = {
      {{"", 0, 1, S::LowerRoman}, 3, "iv"},
      {{"", 0, 27, S::UpperAlpha}, 3, "DD"},
      {{"", 0, 3999, S::UpperRoman}, 0, "MMMCMXCIX"},
      {{"", 0, 4000, S::UpperRoman}, 0, "MMMM"},
      {{"p-", 2, 5, S::Decimal}, 4, "p-7"},
      {{"n", 9, 5, S::None}, 2, "n"},
      {{"", 0, 53, S::LowerAlpha}, 0, "aaa"},
      {{std::string(1020, 'x'), 0, 10000, S::Decimal}, 0, kRefused + "a label exceeds 1024 UTF-8 bytes"},
      {{std::string(1025, 'x'), 0, 1, S::None}, 0, kRefused + "a prefix exceeds 1024 UTF-8 bytes"},
      {{"", 5, 1, S::Decimal}, 4, kRefused + "a page number is too large"},
      {{"", 0, 4294967295u, S::Decimal}, 1, kRefused + "a page number overflows"},
  };
  for (const auto& [range, page, expected] : cases) {
    auto t = label_text_at(range, page);
    EXPECT_EQ(t ? *t : t.error().message(), expected) << expected;
  }
  EXPECT_EQ(label_number_at({"", 5, 3, S::None}, 0), 3u);
  EXPECT_EQ(range_for_page({}, 7), default_label_range());
  EXPECT_EQ(range_for_page({{"", 2, 1, S::LowerRoman}}, 1), default_label_range());

  auto check = [](std::vector<PageLabelRange> ranges, std::uint64_t pages) {
    auto r = check_label_ranges(ranges, pages);
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(check({{std::string(1020, 'x'), 0, 1, S::Decimal}}, 9999), "ok");
  EXPECT_EQ(check({{std::string(1020, 'x'), 0, 1, S::Decimal}}, 10000), kRefused + "a label exceeds 1024 UTF-8 bytes");
  EXPECT_EQ(check({{std::string(1009, 'x'), 0, 1, S::LowerRoman}}, 4000), "ok");
  EXPECT_EQ(check({{std::string(1010, 'x'), 0, 1, S::LowerRoman}}, 4000), kRefused + "a label exceeds 1024 UTF-8 bytes");
  // A later range ends the roman one before 3888.
  EXPECT_EQ(check({{std::string(1010, 'x'), 0, 1, S::LowerRoman}, {"", 3000, 1, S::Decimal}}, 4000), "ok");
  EXPECT_EQ(check({{"", 0, 4294967295u, S::Decimal}}, 2), kRefused + "a page number overflows");
  // Long roman ranges are checked without walking them: 1,000,000 pages.
  EXPECT_EQ(check({{std::string(1000, 'x'), 0, 1, S::UpperRoman}}, 1'000'000), kRefused + "a label exceeds 1024 UTF-8 bytes");
  EXPECT_TRUE(range_labels_fit({"", 0, 1, S::LowerAlpha}, 26 * 1024));
  EXPECT_FALSE(range_labels_fit({"", 0, 1, S::LowerAlpha}, 26 * 1024 + 1));
}

std::string nums_of(const cos::Document& d) {
  const cos::Dictionary catalog = dict_of(d, 1);
  const auto ref = catalog.get_reference("PageLabels");
  if (!ref) return "none";
  std::string out;
  const cos::Dictionary tree = dict_of(d, ref->number);
  const cos::Array& nums = *tree.get("Nums")->as_array();
  for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
    out += std::to_string(*nums[i].as_integer()) + ":";
    const cos::Dictionary label = dict_of(d, nums[i + 1].as_reference()->number);
    for (const auto& e : label.entries()) {
      out += "/" + e.key + "=";
      if (auto n = e.value.as_name()) out += n->bytes;
      else if (auto s = e.value.as_string()) out += s->bytes;
      else if (auto k = e.value.as_integer()) out += std::to_string(*k);
    }
    out += " ";
  }
  return out;
}

TEST(PageLabelWrite, SetPageLabels) {
  using S = LabelStyle;
  cos::Document d = labelled("");
  ASSERT_TRUE(set_page_labels(d, 0, 2, S::LowerRoman, "", 1));
  EXPECT_EQ(nums_of(d), "0:/S=r 3:/S=D/St=4 ");
  EXPECT_EQ(texts(d, 5), "i ii iii 4 5");
  ASSERT_TRUE(set_page_labels(d, 0, 2, S::Decimal, "", 1));
  EXPECT_EQ(nums_of(d), "none");

  cos::Document whole = labelled("");
  ASSERT_TRUE(set_page_labels(whole, 0, 9, S::UpperAlpha, "", 0));  // 0 is stored as 1
  EXPECT_EQ(nums_of(whole), "0:/S=A ");

  cos::Document prefixed = labelled("<< /Nums [0 << /S /D /P (A-) >>] >>");
  ASSERT_TRUE(set_page_labels(prefixed, 4, 5, S::LowerRoman, "", 1));
  EXPECT_EQ(nums_of(prefixed), "0:/S=D/P=A- 4:/S=r 6:/S=D/P=A-/St=7 ");
  EXPECT_EQ(texts(prefixed, 8), "A-1 A-2 A-3 A-4 i ii A-7 A-8");

  cos::Document none = labelled("");
  ASSERT_TRUE(set_page_labels(none, 1, 1, S::None, "", 1));
  EXPECT_EQ(nums_of(none), "0:/S=D 1: 2:/S=D/St=3 ");

  EXPECT_EQ(set_page_labels(d, 0, 10, S::Decimal, "", 1).error().message(), "page 11 does not exist");
  EXPECT_EQ(set_page_labels(d, 3, 2, S::Decimal, "", 1).error().message(), "page 4 does not exist");
  cos::Document no_pages = open_objects({{1, "<< >>"}});
  EXPECT_EQ(set_page_labels(no_pages, 0, 0, S::Decimal, std::string(1025, 'x'), 1).error().message(),
            kRefused + "a prefix exceeds 1024 UTF-8 bytes");
  // A damaged tree is refused, and nothing is written.
  cos::Document damaged = labelled("<< /Kids [20 0 R] >>", {{20, "20 0 R"}});
  EXPECT_FALSE(set_page_labels(damaged, 0, 1, S::Decimal, "", 1));
  EXPECT_TRUE(damaged.edited_numbers().empty());
}

TEST(PageLabelWrite, ListLimits) {
  cos::Document d = labelled("");
  std::vector<PageLabelRange> many(200'000, PageLabelRange{"", 0, 1, LabelStyle::None});
  EXPECT_EQ(write_page_labels(d, many).error().message(), kRefused + "the number tree has too many entries");

  std::vector<PageLabelRange> list;
  std::uint64_t budget = kLabelPrefixBudget;
  for (std::uint64_t i = 0; i < 199'999; ++i)
    ASSERT_TRUE(push_label_range(list, budget, {"", i, static_cast<std::uint32_t>(i % 2 + 1), LabelStyle::None}));
  EXPECT_EQ(push_label_range(list, budget, {"", 199'999, 2, LabelStyle::None}).error().message(),
            kRefused + "the number tree has too many entries");
  // A range that continues the last is dropped, even on a full list.
  EXPECT_TRUE(push_label_range(list, budget, {"", 199'999, 1, LabelStyle::None}));
  EXPECT_EQ(list.size(), 199'999u);

  std::vector<PageLabelRange> big;
  for (std::uint64_t i = 0; i < 4097; ++i) big.push_back({std::string(1024, 'p'), i, 1, LabelStyle::None});
  const std::uint32_t next = d.next_number;
  EXPECT_EQ(write_page_labels(d, big).error().message(), kRefused + "decoded prefixes exceed 4 MiB in total");
  EXPECT_EQ(d.next_number, next);  // nothing was added
  EXPECT_EQ(write_page_labels(d, {{"", 2, 1, LabelStyle::Decimal}, {"", 2, 5, LabelStyle::Decimal}}).error().message(),
            kRefused + "range start pages must be unique");
  EXPECT_EQ(write_page_labels(d, {{"", 0, 0, LabelStyle::Decimal}}).error().message(),
            kRefused + "range starts and first numbers must be valid positive PDF integers");
}

}  // namespace
}  // namespace sarnitex::organize
