#pragma once
// Text search over page text and over plain UTF-8 text: the search form of a
// text (ligatures written out, letter case folded), the prefix-function scan
// over a stream of normalised code points, and the byte-range matches that
// find-and-replace works with. `PageText::search` (page_text.hpp) finds a
// query in one page's characters.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::text {

// A run of character indices of a PageText; `end` is exclusive.
struct SearchMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const SearchMatch&, const SearchMatch&) = default;
};

// One entry of a search stream: a normalised code point and the position in
// the caller's source it came from.
struct StreamEntry {
  std::int32_t code = 0;
  std::uint64_t source = 0;
};

// (source of the first entry, source of the last entry + 1).
struct PatternMatch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const PatternMatch&, const PatternMatch&) = default;
};

// A match of `find_text_matches`: byte offsets, `end` exclusive.
struct TextMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

// Whether a code point belongs to a word for whole-word matching: letters
// and numbers, except those of scripts written without spaces between words
// (Thai, Lao, Tibetan, Myanmar, Khmer, Han, kana, Bopomofo and the like),
// which count as boundaries.
bool is_word_char(char32_t c);

// Ligature characters U+FB00-U+FB06 written out ("ff", "fi", "fl", "ffi",
// "ffl", "st", "st"); a text without one is handed back unchanged.
std::string expand_ligatures(std::string text);
// Letter case folded code point by code point: I, i, U+0130 and U+0131 to i;
// capital, final and small sigma to small sigma; A-Z to a-z; other code
// points from U+00C0 up by their lower-case mapping.
std::string fold_case_for_search(std::string_view text);
// expand_ligatures, then fold_case_for_search unless `case_sensitive`.
std::string normalize_for_search(std::string_view text, bool case_sensitive);

// The prefix-function table of a pattern: entry i is the length of the
// longest proper prefix of pattern[0..i] that is also its suffix.
std::vector<std::uint64_t> prefix_table(std::span<const std::int32_t> pattern);

// The query as a search pattern: normalised, zero-width characters removed,
// runs of white space made one space, leading and trailing space dropped.
std::vector<std::int32_t> search_pattern(std::string_view query, bool case_sensitive);

// Finds `pattern` in `stream` (a non-zero `boundaries` byte at a position
// marks a word boundary before that entry; the list may be shorter than the
// stream). Matches never overlap, neither in the stream nor in source
// positions; at most `limit` are reported; a match whose last entry's source
// is the largest 64-bit value is not reported.
std::vector<PatternMatch> find_pattern_matches(std::span<const StreamEntry> stream,
                                               std::span<const std::uint8_t> boundaries,
                                               std::span<const std::int32_t> pattern,
                                               std::span<const std::uint64_t> failure, bool whole_words,
                                               std::size_t limit);

// The matches of `search` in `text` as byte ranges on character boundaries,
// in text order, at most `limit` of them (SIZE_MAX: no limit). Ligatures,
// letter case (unless `case_sensitive`), invisible formatting characters and
// runs of white space are looked through; a zero width space also marks a
// word boundary.
std::vector<TextMatch> find_text_matches(std::string_view text, std::string_view search, bool case_sensitive,
                                         bool whole_words, std::size_t limit);

}  // namespace sarnitex::text
