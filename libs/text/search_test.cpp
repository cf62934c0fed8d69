// Search: the prefix-function scan, byte-range matches for find-and-replace
// and page text search with its hyphen, soft-hyphen and wrapped-line joins.
#include "text/search.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/search_test_page.hpp"

namespace sarnitex::text {
namespace {

using testing::add_line;
using testing::page_of;

std::vector<StreamEntry> stream_of(std::u32string_view codes) {
  std::vector<StreamEntry> s;
  for (std::size_t i = 0; i < codes.size(); ++i) s.push_back({static_cast<std::int32_t>(codes[i]), i});
  return s;
}

std::vector<std::int32_t> pattern_of(std::u32string_view codes) { return {codes.begin(), codes.end()}; }

std::vector<PatternMatch> scan(std::u32string_view text, std::u32string_view pat, bool whole,
                               std::size_t limit = SIZE_MAX, std::vector<std::uint8_t> flags = {}) {
  const auto s = stream_of(text);
  const auto p = pattern_of(pat);
  return find_pattern_matches(s, flags, p, prefix_table(p), whole, limit);
}

TEST(PatternScan, MatchesNeverOverlap) {
  EXPECT_EQ(scan(U"aaaa", U"aa", false), (std::vector<PatternMatch>{{0, 2}, {2, 4}}));
  EXPECT_EQ(scan(U"abab", U"ab", false, 1), (std::vector<PatternMatch>{{0, 2}}));
  EXPECT_TRUE(scan(U"ab", U"abc", false).empty());
}

TEST(PatternScan, WholeWords) {
  // "cat" ending a longer word is skipped; standing alone, or before an
  // apostrophe, it is found.
  EXPECT_EQ(scan(U"bobcat cat", U"cat", true), (std::vector<PatternMatch>{{7, 10}}));
  EXPECT_EQ(scan(U"cat's", U"cat", true), (std::vector<PatternMatch>{{0, 3}}));
  // A rejected candidate lets a later overlapping one through.
  EXPECT_EQ(scan(U"aaa", U"aa", true, SIZE_MAX, {0, 1}), (std::vector<PatternMatch>{{1, 3}}));
  EXPECT_EQ(scan(U"xabab ab", U"ab", true), (std::vector<PatternMatch>{{6, 8}}));
  EXPECT_EQ(scan(U"abab", U"ab", true, SIZE_MAX, {0, 0, 1}), (std::vector<PatternMatch>{{0, 2}, {2, 4}}));
  // A boundary flag at the start makes a word start after a letter.
  EXPECT_EQ(scan(U"concat", U"cat", true, SIZE_MAX, {0, 0, 0, 1}), (std::vector<PatternMatch>{{3, 6}}));
}

TEST(PatternScan, NoTwoMatchesInOneSourceCharacter) {
  // The letters of a written-out ligature share their source character.
  const std::vector<StreamEntry> s = {{'f', 0}, {'f', 0}, {'i', 0}, {'f', 1}};
  const auto p = pattern_of(U"f");
  EXPECT_EQ(find_pattern_matches(s, {}, p, prefix_table(p), false, SIZE_MAX), (std::vector<PatternMatch>{{0, 1}, {1, 2}}));
  EXPECT_EQ(find_text_matches("\uFB03f", "f", false, false, SIZE_MAX), (std::vector<TextMatch>{{0, 3}, {3, 4}}));
  EXPECT_EQ(page_of({"\uFB03f"}).search("F", false, false, SIZE_MAX), (std::vector<SearchMatch>{{0, 1}, {1, 2}}));
}

TEST(PatternScan, LargestSourceIsNotReported) {
  std::vector<StreamEntry> s = {{'a', 0}, {'a', UINT64_MAX}, {'a', 2}, {'a', 3}};
  const auto p = pattern_of(U"aa");
  EXPECT_EQ(find_pattern_matches(s, {}, p, prefix_table(p), false, SIZE_MAX), (std::vector<PatternMatch>{{2, 4}}));
}

TEST(Normalise, LigaturesAndCase) {
  EXPECT_EQ(normalize_for_search("\uFB03ce \uFB05", true), "ffice st");
  EXPECT_EQ(normalize_for_search("\u0130STANBUL \u0399\u0131", false), "istanbul \u03B9i");
  EXPECT_EQ(normalize_for_search("\u039F\u0394\u039F\u03A3 \u03C2", false), "\u03BF\u03B4\u03BF\u03C3 \u03C3");
  EXPECT_EQ(normalize_for_search("STRA\u00DFE \u00C9", false), "stra\u00DFe \u00E9");
  EXPECT_EQ(normalize_for_search("Abc\xFF", true), "Abc\xFF");
  EXPECT_EQ(expand_ligatures("plain"), "plain");
}

TEST(IsWordChar, LettersNumbersAndUnspacedScripts) {
  EXPECT_TRUE(is_word_char('a'));
  EXPECT_TRUE(is_word_char('7'));
  EXPECT_FALSE(is_word_char('\''));
  EXPECT_FALSE(is_word_char(0xA9));
  EXPECT_TRUE(is_word_char(0xB2));   // superscript two
  EXPECT_TRUE(is_word_char(0xE9));   // é
  EXPECT_TRUE(is_word_char(0x5D0));  // Hebrew alef
  EXPECT_FALSE(is_word_char(0x4E2D));
  EXPECT_FALSE(is_word_char(0x0E01));  // Thai
  EXPECT_FALSE(is_word_char(0x200B));
}

struct TextCase {
  const char* text;
  const char* search;
  bool case_sensitive;
  bool whole_words;
  std::size_t limit;
  std::vector<TextMatch> expected;
};

TEST(FindTextMatches, Table) {
  const std::vector<TextCase> cases = {
      {"the o\uFB03ce", "office", false, false, SIZE_MAX, {{4, 10}}},
      {"stra\u00DFe", "STRASSE", false, false, SIZE_MAX, {}},
      {"\u03C3\u03BF\u03C6\u03B9\u03B1\u03C2", "\u03A3\u039F\u03A6\u0399\u0391\u03A3", false, false, SIZE_MAX, {{0, 12}}},
      {"\u0130stanbul", "istanbul", false, false, SIZE_MAX, {{0, 9}}},
      {"istanbul", "\u0130stanbul", false, false, SIZE_MAX, {{0, 8}}},
      {"\u0130stanbul", "istanbul", true, false, SIZE_MAX, {}},
      {"a\tb, a b", "a  b", false, false, SIZE_MAX, {{0, 3}, {5, 8}}},
      {"a b", " \t ", false, false, SIZE_MAX, {}},
      {"a b", "\u200B", false, false, SIZE_MAX, {}},
      {"exam\u00ADple", "example", false, false, SIZE_MAX, {{0, 9}}},
      {"con\u200Bcat", "cat", false, true, SIZE_MAX, {{6, 9}}},
      {"con\u200Bcat", "con", false, true, SIZE_MAX, {{0, 3}}},
      {"concatenate", "cat", false, true, SIZE_MAX, {}},
      {"ab ab ab", "AB", false, false, 1, {{0, 2}}},
      {"ab ab ab", "AB", true, false, SIZE_MAX, {}},
      {"ab", "ab", false, false, 0, {}},
      {"", "ab", false, false, SIZE_MAX, {}},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(find_text_matches(c.text, c.search, c.case_sensitive, c.whole_words, c.limit), c.expected)
        << c.text << " / " << c.search;
}

std::vector<SearchMatch> find(const PageText& page, std::string_view query, bool case_sensitive = false,
                              bool whole_words = false, std::size_t limit = SIZE_MAX) {
  return page.search(query, case_sensitive, whole_words, limit);
}

using Matches = std::vector<SearchMatch>;

TEST(PageSearch, WordBrokenByHyphenAtLineEnd) {
  const PageText page = page_of({"exam-", "ple"});
  for (const char* query : {"example", "exam-ple", "exam- ple"}) EXPECT_EQ(find(page, query), (Matches{{0, 8}})) << query;
  EXPECT_EQ(find(page, "ple"), (Matches{{5, 8}}));
}

TEST(PageSearch, WordBrokenBySoftHyphen) {
  const PageText page = page_of({"exam\u00AD", "ple and more"});
  EXPECT_EQ(find(page, "example"), (Matches{{0, 8}}));
  const PageText hyphenated = page_of({"an exam\u00AD", "ple, well-", "known"});
  EXPECT_EQ(find(hyphenated, "example"), (Matches{{2, 10}}));
  EXPECT_EQ(find(hyphenated, "well-known"), (Matches{{11, 21}}));
  // Found by two passes, reported once.
  EXPECT_EQ(find(hyphenated, "an"), (Matches{{0, 2}}));
}

TEST(PageSearch, OnlyTheLineEndHyphenIsDropped) {
  // Hyphens inside a line stay in every pass; a zero width space far into
  // the page still starts a word.
  const PageText page = page_of({"a well-known exam-", "ple con\u200Bcat-", "egory"});
  EXPECT_EQ(find(page, "well-known"), (Matches{{1, 11}}));
  EXPECT_TRUE(find(page, "wellknown").empty());
  EXPECT_EQ(find(page, "example"), (Matches{{11, 19}}));
  EXPECT_EQ(find(page, "category", false, true), (Matches{{23, 32}}));
  EXPECT_EQ(find(page, "concategory", false, true), (Matches{{19, 32}}));
}

TEST(PageSearch, HyphenAfterDigitDoesNotJoin) {
  const PageText page = page_of({"the 2-", "nd"});
  EXPECT_TRUE(find(page, "2nd").empty());
  EXPECT_EQ(find(page, "2- nd"), (Matches{{3, 7}}));
}

TEST(PageSearch, WrappedChineseLines) {
  PageText page;
  add_line(page, "\u4E2D\u6587", 0, 0, 0);
  add_line(page, "\u641C\u7D22", 0, 15, 1);
  EXPECT_EQ(find(page, "\u6587\u641C"), (Matches{{1, 3}}));
  // More than three glyph heights down (or not half of one): a space.
  for (float top : {35.0f, 5.0f}) {
    PageText apart;
    add_line(apart, "\u4E2D\u6587", 0, 0, 0);
    add_line(apart, "\u641C\u7D22", 0, top, 1);
    EXPECT_TRUE(find(apart, "\u6587\u641C").empty()) << top;
    EXPECT_EQ(find(apart, "\u6587 \u641C"), (Matches{{1, 3}})) << top;
  }
  // Latin lines are never joined.
  EXPECT_TRUE(find(page_of({"ab", "cd"}), "bc").empty());
}

TEST(PageSearch, CaseFolding) {
  const PageText page = page_of({"\u0130STANBUL \u039F\u0394\u039F\u03A3 \uFB01"});
  EXPECT_EQ(find(page, "istanbul"), (Matches{{0, 8}}));
  EXPECT_EQ(find(page, "\u03BF\u03B4\u03BF\u03C2"), (Matches{{8, 12}}));
  EXPECT_TRUE(find(page, "istanbul", true).empty());
  EXPECT_TRUE(find(page, "\u03BF\u03B4\u03BF\u03C2", true).empty());
  EXPECT_EQ(find(page, "fi"), (Matches{{12, 13}}));
  EXPECT_EQ(find(page, "fi", true), (Matches{{12, 13}}));
}

TEST(PageSearch, WhiteSpaceAndZeroWidthInQuery) {
  const PageText page = page_of({"a b"});
  EXPECT_EQ(find(page, "a   b"), (Matches{{0, 2}}));
  EXPECT_EQ(find(page, "a\tb"), (Matches{{0, 2}}));
  EXPECT_TRUE(find(page, " \t").empty());
  EXPECT_TRUE(find(page, "\u200B\u00AD").empty());
  EXPECT_TRUE(find(page, "a", false, false, 0).empty());
}

TEST(PageSearch, WholeWords) {
  EXPECT_TRUE(find(page_of({"concatenate"}), "cat", false, true).empty());
  EXPECT_EQ(find(page_of({"cat's"}), "cat", false, true), (Matches{{0, 3}}));
  EXPECT_EQ(find(page_of({"con\u200Bcat"}), "cat", false, true), (Matches{{4, 7}}));
}

TEST(PageSearch, LimitTakesTheFirstInReadingOrder) {
  const PageText page = page_of({"ab ab ab ab ab", "ab ab ab ab ab"});
  EXPECT_EQ(find(page, "ab").size(), 10u);
  EXPECT_EQ(find(page, "ab", false, false, 3), (Matches{{0, 2}, {2, 4}, {4, 6}}));
  // The same limit on a page that takes three passes.
  const PageText hyphen = page_of({"ab ab ab ab ab-", "ab ab ab ab ab"});
  EXPECT_EQ(find(hyphen, "ab", false, false, 3), (Matches{{0, 2}, {2, 4}, {4, 6}}));
}

}  // namespace
}  // namespace sarnitex::text
