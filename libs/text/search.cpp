#include "text/search.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "text/page_text.hpp"
#include "text/unicode_props.hpp"
#include "support/icu_library.hpp"
#include "support/utf8.hpp"

namespace sarnitex::text {

namespace {

constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};

// U+00AD and the zero-width characters: ignored by the search.
bool is_zero_width(char32_t c) {
  return c == 0xAD || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

bool is_variation_selector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }

// Scripts whose lines wrap without a space between them.
bool in_line_wrap_set(char32_t c) {
  if ((c >= 0x3200 && c <= 0x321E) || (c >= 0x3260 && c <= 0x327E)) return false;
  static constexpr std::array<std::pair<char32_t, char32_t>, 19> kRanges = {{
      {0x2E80, 0x2FFF}, {0x3001, 0x303E}, {0x3041, 0x30FF}, {0x3105, 0x312F}, {0x3190, 0x31FF},
      {0x3200, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
      {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF60}, {0xFF61, 0xFF9F},
      {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FFF}, {0x1AFF0, 0x1B2FF}, {0x20000, 0x3FFFD},
  }};
  for (const auto& [lo, hi] : kRanges)
    if (c >= lo && c <= hi) return true;
  return false;
}

char32_t fold_code_point(char32_t c) {
  if (c == 'I' || c == 'i' || c == 0x130 || c == 0x131) return 'i';
  if (c == 0x3A3 || c == 0x3C2 || c == 0x3C3) return 0x3C3;
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // Apart from U+0130, handled above, every full lower-case mapping is the
  // simple one.
  return static_cast<char32_t>(support::icu().to_lower(static_cast<UChar32>(c)));
}

// Calls `emit` with each code point of one code point's search form.
template <class Emit>
void normalize_code_point(char32_t c, bool case_sensitive, Emit&& emit) {
  if (c >= 0xFB00 && c <= 0xFB06) {
    // The written-out letters are lower case already.
    for (char l : kLigatures[c - 0xFB00]) emit(static_cast<char32_t>(l));
    return;
  }
  emit(case_sensitive ? c : fold_code_point(c));
}

using support::append_utf8;

bool has_ligature(std::string_view text) {
  // U+FB00-U+FB06 are EF AC 80-86.
  for (std::size_t i = 0; i + 2 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xAC &&
        static_cast<unsigned char>(text[i + 2]) >= 0x80 && static_cast<unsigned char>(text[i + 2]) <= 0x86)
      return true;
  return false;
}

bool in_range(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80 && ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) return true;
  if (c < 0xAA) return false;
  if (c >= 0xB2 && is_digit(c)) return true;
  if (!is_letter(c)) return false;
  static constexpr std::array<std::pair<char32_t, char32_t>, 19> kUnspaced = {{
      {0x0E00, 0x0FFF}, {0x1000, 0x109F}, {0x1780, 0x17FF}, {0x2E80, 0x2FDF}, {0x3005, 0x3007},
      {0x3031, 0x3035}, {0x303B, 0x303C}, {0x3040, 0x30FF}, {0x3100, 0x312F}, {0x31A0, 0x31BF},
      {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA9E0, 0xA9FF}, {0xAA60, 0xAA7F},
      {0xF900, 0xFAFF}, {0xFF66, 0xFF9F}, {0x1AFF0, 0x1B16F}, {0x20000, 0x3FFFF},
  }};
  for (const auto& [lo, hi] : kUnspaced)
    if (in_range(c, lo, hi)) return false;
  return true;
}

std::string expand_ligatures(std::string text) {
  if (!has_ligature(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_code_point(text, pos);
    if (c >= 0xFB00 && c <= 0xFB06) out += kLigatures[c - 0xFB00];
    else out.append(text, at, pos - at);
  }
  return out;
}

std::string fold_case_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_code_point(text, pos);
    const char32_t f = fold_code_point(c);
    // Malformed bytes and unchanged characters are copied as they stand.
    if (f == c) out.append(text.substr(at, pos - at));
    else append_utf8(out, f);
  }
  return out;
}

std::string normalize_for_search(std::string_view text, bool case_sensitive) {
  std::string expanded = expand_ligatures(std::string(text));
  return case_sensitive ? expanded : fold_case_for_search(expanded);
}

std::vector<std::uint64_t> prefix_table(std::span<const std::int32_t> pattern) {
  std::vector<std::uint64_t> table(pattern.size(), 0);
  std::uint64_t k = 0;
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = table[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    table[i] = k;
  }
  return table;
}

std::vector<std::int32_t> search_pattern(std::string_view query, bool case_sensitive) {
  std::vector<std::int32_t> pattern;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < query.size();) {
    normalize_code_point(next_code_point(query, pos), case_sensitive, [&](char32_t c) {
      if (is_zero_width(c)) return;
      if (is_white_space(c)) {
        pending_space = !pattern.empty();
        return;
      }
      if (pending_space) pattern.push_back(' ');
      pending_space = false;
      pattern.push_back(static_cast<std::int32_t>(c));
    });
  }
  return pattern;
}

std::vector<PatternMatch> find_pattern_matches(std::span<const StreamEntry> stream,
                                               std::span<const std::uint8_t> boundaries,
                                               std::span<const std::int32_t> pattern,
                                               std::span<const std::uint64_t> failure, bool whole_words,
                                               std::size_t limit) {
  std::vector<PatternMatch> out;
  const std::size_t n = pattern.size();
  if (n == 0 || limit == 0 || stream.size() < n) return out;
  const auto flag = [&](std::size_t i) { return i < boundaries.size() && boundaries[i] != 0; };
  const auto word_char = [&](std::size_t i) {
    const std::int32_t c = stream[i].code;
    return c >= 0 && is_word_char(static_cast<char32_t>(c));
  };
  std::uint64_t m = 0;
  for (std::size_t j = 0; j < stream.size(); ++j) {
    const std::int32_t c = stream[j].code;
    while (m > 0 && !(m < n && c == pattern[m])) m = m - 1 < failure.size() ? failure[m - 1] : 0;
    m = (m < n && c == pattern[m]) ? m + 1 : 0;
    if (m != n) continue;
    const std::size_t s = j + 1 >= n ? j + 1 - n : 0;
    if (whole_words) {
      const bool starts = s == 0 || flag(s) || !word_char(s - 1);
      const bool ends = j + 1 == stream.size() || flag(j + 1) || !word_char(j + 1);
      if (!starts || !ends) {
        m = failure.empty() ? 0 : failure.back();
        continue;
      }
    }
    // Several entries can come from one source character (a ligature written
    // out, a malformed sequence): a match that would start inside the
    // previous one's last character is not reported either, so that no two
    // matches cover the same characters or bytes.
    const bool overlaps = !out.empty() && stream[s].source < out.back().end;
    if (stream[j].source != UINT64_MAX && !overlaps) {
      out.push_back({stream[s].source, stream[j].source + 1});
      if (out.size() >= limit) break;
    }
    m = 0;
  }
  return out;
}

std::vector<TextMatch> find_text_matches(std::string_view text, std::string_view search, bool case_sensitive,
                                         bool whole_words, std::size_t limit) {
  std::vector<TextMatch> out;
  if (limit == 0 || text.empty()) return out;
  const std::vector<std::int32_t> pattern = search_pattern(search, case_sensitive);
  if (pattern.empty()) return out;

  std::vector<StreamEntry> stream;
  std::vector<std::uint8_t> boundaries;
  std::vector<std::size_t> offsets;  // start of each character, then the text's length
  stream.reserve(text.size());
  boundaries.reserve(text.size());
  offsets.reserve(text.size() + 1);
  bool pending_boundary = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::uint64_t index = offsets.size();
    offsets.push_back(pos);
    normalize_code_point(next_code_point(text, pos), case_sensitive, [&](char32_t c) {
      if (is_zero_width(c)) {
        if (c == 0x200B) pending_boundary = true;
        return;
      }
      if (is_white_space(c)) {
        if (!stream.empty() && stream.back().code == ' ') return;
        c = ' ';
      }
      stream.push_back({static_cast<std::int32_t>(c), index});
      boundaries.push_back(pending_boundary && c != ' ' ? 1 : 0);
      pending_boundary = false;
    });
  }
  offsets.push_back(text.size());

  const std::vector<std::uint64_t> failure = prefix_table(pattern);
  for (const PatternMatch& m : find_pattern_matches(stream, boundaries, pattern, failure, whole_words, limit)) {
    if (m.start >= offsets.size() || m.end >= offsets.size()) continue;
    out.push_back({offsets[m.start], offsets[m.end]});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Page text search.

namespace {

std::optional<std::size_t> last_visible(std::span<const char32_t> codes, std::size_t before) {
  for (std::size_t k = before; k-- > 0;)
    if (!is_zero_width(codes[k])) return k;
  return std::nullopt;
}

std::optional<char32_t> first_visible(std::span<const char32_t> codes) {
  for (char32_t c : codes)
    if (!is_zero_width(c)) return c;
  return std::nullopt;
}

// Printable ASCII other than the space: never zero-width, white space or a
// variation selector, so it goes into the stream as it stands.
bool plain_ascii(char32_t c) { return c > 0x20 && c < 0x7F; }

// One search over one page. Every character's text is normalised once, into
// one flat array shared by the passes; the passes reuse one stream.
class PageSearch {
 public:
  PageSearch(const PageText& page, bool case_sensitive) : page_(page) {
    const std::size_t n = page.chars.size();
    starts_.resize(n + 1);
    // A character's search form has at most as many code points as its text
    // has bytes; most characters are one byte.
    codes_.reserve(n + n / 8 + 16);
    for (std::size_t i = 0; i < n; ++i) {
      starts_[i] = codes_.size();
      const std::string& t = page.chars[i].text;
      if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) {
        char32_t c = static_cast<unsigned char>(t[0]);
        if (!case_sensitive && c >= 'A' && c <= 'Z') c += 32;
        codes_.push_back(c);
        continue;
      }
      for (std::size_t pos = 0; pos < t.size();)
        normalize_code_point(next_code_point(t, pos), case_sensitive, [&](char32_t c) { codes_.push_back(c); });
    }
    starts_[n] = codes_.size();
    // Line-end hyphens can only stand before a line change.
    const auto& lines = page.line_numbers;
    for (std::size_t i = 0; i + 1 < n && i + 1 < lines.size(); ++i)
      if (lines[i] != lines[i + 1])
        if (const auto k = line_end_hyphen(i)) hyphens_.push_back({i, *k});
  }

  bool any_line_end_hyphen() const { return !hyphens_.empty(); }

  std::vector<PatternMatch> run_pass(int pass, std::span<const std::int32_t> pattern,
                                     std::span<const std::uint64_t> failure, bool whole_words, std::size_t limit) {
    const std::size_t n = page_.chars.size();
    const auto& lines = page_.line_numbers;
    const auto& spaces = page_.space_before;
    stream_.clear();
    // Boundary bytes are written only up to the last one set: the scan reads
    // entries past the end of the list as no boundary.
    boundaries_.clear();
    stream_.reserve(codes_.size() + codes_.size() / 2 + 16);
    char32_t last_code = 0;  // Y: the last entry that is not a variation selector
    bool has_last = false;
    bool pending_zwsp = false;  // Z
    const auto mark_boundary = [&] {
      boundaries_.resize(stream_.size() + 1);
      boundaries_.back() = 1;
    };
    const auto add = [&](char32_t c, std::size_t w, bool boundary) {
      if (boundary) mark_boundary();
      stream_.push_back({static_cast<std::int32_t>(c), w});
      pending_zwsp = false;
      if (!is_variation_selector(c)) last_code = c, has_last = true;
    };
    const auto last_is_space = [&] { return !stream_.empty() && stream_.back().code == ' '; };
    const char32_t* codes = codes_.data();
    const std::size_t* starts = starts_.data();
    const std::size_t line_count = std::min(n, lines.size());
    const std::size_t space_count = spaces.size();
    // The line-end hyphens at or after the character before the current one.
    std::size_t next_hyphen = 0;
    for (std::size_t w = 0; w < n; ++w) {
      bool separator = w > 0 && w < space_count && spaces[w];
      if (w > 0 && w < line_count && lines[w - 1] != lines[w]) {
        while (next_hyphen < hyphens_.size() && hyphens_[next_hyphen].index + 1 < w) ++next_hyphen;
        const bool joined =
            soft_hyphen_break(w) || (has_last && wrapped_line(w, std::optional<char32_t>(last_code)));
        const bool hyphen_before = next_hyphen < hyphens_.size() && hyphens_[next_hyphen].index == w - 1;
        if (!separator) separator = !joined && !((pass == 1 || pass == 2) && hyphen_before);
      }
      if (separator && !stream_.empty() && !last_is_space()) add(' ', w, false);
      std::size_t b = starts[w];
      const std::size_t e = starts[w + 1];
      if (e == b + 1 && plain_ascii(codes[b])) {
        // A hyphen is never plain text at a line end in pass 1.
        if (!(pass == 1 && codes[b] == '-')) {
          if (pending_zwsp) mark_boundary();
          pending_zwsp = false;
          stream_.push_back({static_cast<std::int32_t>(codes[b]), w});
          last_code = codes[b], has_last = true;
          continue;
        }
      }
      std::size_t skip = SIZE_MAX;
      if (pass == 1) {
        while (next_hyphen < hyphens_.size() && hyphens_[next_hyphen].index < w) ++next_hyphen;
        if (next_hyphen < hyphens_.size() && hyphens_[next_hyphen].index == w) skip = b + hyphens_[next_hyphen].code;
      }
      for (; b < e; ++b) {
        if (b == skip) continue;
        const char32_t c = codes[b];
        if (is_zero_width(c)) {
          if (c == 0x200B) pending_zwsp = true;
        } else if (is_white_space(c)) {
          if (!last_is_space()) add(' ', w, false);
        } else {
          add(c, w, pending_zwsp);
        }
      }
    }
    return find_pattern_matches(stream_, boundaries_, pattern, failure, whole_words, limit);
  }

 private:
  struct Hyphen {
    std::size_t index;  // the character
    std::size_t code;   // the hyphen's place in the character's search form
  };

  std::span<const char32_t> codes_of(std::size_t i) const {
    return std::span<const char32_t>(codes_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
  }

  // The position within character i's search form of the hyphen that breaks
  // a word at the end of its line, if it is such a hyphen.
  std::optional<std::size_t> line_end_hyphen(std::size_t i) const {
    const std::size_t n = page_.chars.size();
    if (i >= n) return std::nullopt;
    const auto codes = codes_of(i);
    const auto k = last_visible(codes, codes.size());
    if (!k || (codes[*k] != '-' && codes[*k] != 0x2010)) return std::nullopt;
    if (const auto before = last_visible(codes, *k)) {
      if (!is_letter(codes[*before])) return std::nullopt;
    } else {
      if (i < page_.space_before.size() && page_.space_before[i]) return std::nullopt;
      if (i == 0 || i >= page_.line_numbers.size() || page_.line_numbers[i - 1] != page_.line_numbers[i])
        return std::nullopt;
      const auto prev = codes_of(i - 1);
      const auto p = last_visible(prev, prev.size());
      if (!p || !is_letter(prev[*p])) return std::nullopt;
    }
    if (i + 1 >= n || i + 1 >= page_.line_numbers.size() || page_.line_numbers[i + 1] == page_.line_numbers[i])
      return std::nullopt;
    const auto next = first_visible(codes_of(i + 1));
    if (!next || !is_letter(*next)) return std::nullopt;
    return *k;
  }

  // The previous line ends in a soft hyphen (raw text, zero-width
  // characters other than the soft hyphen passed over).
  bool soft_hyphen_break(std::size_t w) const {
    const auto& lines = page_.line_numbers;
    const std::uint32_t line = lines[w - 1];
    for (std::size_t k = w; k-- > 0 && lines[k] == line;) {
      std::optional<char32_t> last;
      const std::string& t = page_.chars[k].text;
      for (std::size_t pos = 0; pos < t.size();) {
        const char32_t c = next_code_point(t, pos);
        if (c != 0x200B && c != 0x200C && c != 0x200D && c != 0x2060 && c != 0xFEFF) last = c;
      }
      if (last) return *last == 0xAD;
    }
    return false;
  }

  // First code point of a raw text that is not zero-width.
  static std::optional<char32_t> first_raw_visible(const std::string& t) {
    for (std::size_t pos = 0; pos < t.size();) {
      const char32_t c = next_code_point(t, pos);
      if (!is_zero_width(c)) return c;
    }
    return std::nullopt;
  }

  static bool has_ink_code(const std::string& t) {
    for (std::size_t pos = 0; pos < t.size();) {
      const char32_t c = next_code_point(t, pos);
      if (!is_zero_width(c) && !is_variation_selector(c)) return true;
    }
    return false;
  }

  // Chinese or Japanese text wrapped onto the next line without a space:
  // both sides in the wrapping scripts, and the next line's first glyph
  // directly below the previous line's last one.
  bool wrapped_line(std::size_t w, std::optional<char32_t> last_code) const {
    const auto& lines = page_.line_numbers;
    const std::size_t n = page_.chars.size();
    if (!last_code || !in_line_wrap_set(*last_code) || w >= n || w >= lines.size()) return false;
    const std::uint32_t line = lines[w];
    std::optional<char32_t> first;
    for (std::size_t k = w; k < n && k < lines.size() && lines[k] == line && !first; ++k)
      first = first_raw_visible(page_.chars[k].text);
    if (!first || !in_line_wrap_set(*first)) return false;
    std::size_t a = w - 1;
    for (std::size_t k = w; k-- > 0 && lines[k] == lines[w - 1];)
      if (has_ink_code(page_.chars[k].text)) {
        a = k;
        break;
      }
    std::size_t b = w;
    for (std::size_t k = w; k < n && k < lines.size() && lines[k] == line; ++k)
      if (has_ink_code(page_.chars[k].text)) {
        b = k;
        break;
      }
    const PageChar& A = page_.chars[a];
    const PageChar& B = page_.chars[b];
    const float ax = A.direction[0], ay = A.direction[1];
    if (!(ax * B.direction[0] + ay * B.direction[1] > 0.99f)) return false;
    const float hx = A.quad[6] - A.quad[0], hy = A.quad[7] - A.quad[1];
    const float h = std::sqrt(hx * hx + hy * hy);
    const auto centre = [](const PageChar& c, int axis) {
      return (c.quad[axis] + c.quad[axis + 2] + c.quad[axis + 4] + c.quad[axis + 6]) / 4.0f;
    };
    const float dx = centre(B, 0) - centre(A, 0), dy = centre(B, 1) - centre(A, 1);
    const float along = ax * dx + ay * dy;
    const float across = dy * ax - dx * ay;
    return along < 0.5f * h && 0.5f * h < across && across <= 3.0f * h;
  }

  const PageText& page_;
  std::vector<char32_t> codes_;     // every character's search form, in order
  std::vector<std::size_t> starts_;  // character i's forms: codes_[starts_[i] .. starts_[i + 1])
  std::vector<Hyphen> hyphens_;      // the line-end hyphens, in order
  std::vector<StreamEntry> stream_;
  std::vector<std::uint8_t> boundaries_;
};

}  // namespace

std::vector<SearchMatch> PageText::search(std::string_view query, bool case_sensitive, bool whole_words,
                                          std::size_t limit) const {
  std::vector<SearchMatch> out;
  if (limit == 0 || chars.empty()) return out;
  const std::vector<std::int32_t> pattern = search_pattern(query, case_sensitive);
  if (pattern.empty()) return out;
  const std::vector<std::uint64_t> failure = prefix_table(pattern);
  PageSearch search(*this, case_sensitive);
  if (!search.any_line_end_hyphen()) {
    for (const PatternMatch& m : search.run_pass(0, pattern, failure, whole_words, limit))
      out.push_back({static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end)});
    return out;
  }
  // Three readings of a broken word: hyphen and break kept, hyphen dropped
  // and halves joined, hyphen kept and halves joined.
  struct Tagged {
    PatternMatch match;
    int pass;
  };
  std::vector<Tagged> all;
  for (int pass = 0; pass < 3; ++pass)
    for (const PatternMatch& m : search.run_pass(pass, pattern, failure, whole_words, limit)) all.push_back({m, pass});
  std::stable_sort(all.begin(), all.end(), [](const Tagged& a, const Tagged& b) {
    if (a.match.start != b.match.start) return a.match.start < b.match.start;
    return a.match.end > b.match.end;
  });
  std::array<std::uint64_t, 3> reach{0, 0, 0};
  for (const Tagged& t : all) {
    if (out.size() >= limit) break;
    bool survives = true;
    for (int q = 0; q < 3; ++q)
      if (q != t.pass && t.match.start < reach[q]) survives = false;
    if (!survives) continue;
    reach[t.pass] = std::max(reach[t.pass], t.match.end);
    out.push_back({static_cast<std::size_t>(t.match.start), static_cast<std::size_t>(t.match.end)});
  }
  return out;
}

}  // namespace sarnitex::text
