// Lines holding right-to-left text: white space put back where the content
// drew it between right-to-left runs, then the visual order turned into
// reading order (numbers and left-to-right words keep their own order).
#include <algorithm>
#include <limits>
#include <optional>

#include "text/reading_order_internal.hpp"
#include "text/unicode_props.hpp"

namespace sarnitex::text::detail {

namespace {

// 1 right-to-left, 0 left-to-right, by the counts of letters.
std::uint8_t line_direction(const std::vector<std::uint32_t>& P, const Kept& kept) {
  std::uint32_t inside = 0, outside = 0;
  for (std::uint32_t g : P) {
    const std::string& t = kept.text(g);
    for (std::size_t pos = 0; pos < t.size();) {
      const char32_t c = next_code_point(t, pos);
      if (is_combining_mark(c) || !is_letter(c)) continue;
      if (in_rtl_range(c)) inside += inside < UINT32_MAX;
      else outside += outside < UINT32_MAX;
    }
  }
  return outside < inside ? 1 : 0;
}

bool has_ltr_letter_or_digit(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if ((is_letter(c) || is_digit(c)) && !in_rtl_range(c)) return true;
  }
  return false;
}

enum Cls : std::uint8_t { kLtr = 0, kRtl = 1, kNumber = 2, kNeutral = 3 };

Cls token_class(std::string_view text) {
  if (text.empty()) return kNeutral;
  bool rtl = false, number = false, all_marks = true, letter = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    const bool digit = is_digit(c);
    if (in_rtl_range(c) && !digit) rtl = true;
    if (digit) number = true;
    if (!is_combining_mark(c)) all_marks = false;
    if (is_letter(c)) letter = true;
  }
  if (rtl) return kRtl;
  if (number) return kNumber;
  if (all_marks) return kNeutral;
  return letter ? kLtr : kNeutral;
}

bool is_separator(std::string_view t) {
  return t == "+" || t == "," || t == "-" || t == "." || t == "/" || t == ":" || t == "\u066B" || t == "\u066C";
}

bool terminators_only(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    const bool ok = c == '#' || c == '$' || c == '%' || (c >= 0xA2 && c <= 0xA5) || c == 0xB0 || c == 0x66A ||
                    c == 0x2030 || (c >= 0x20A0 && c <= 0x20CF);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool line_has_rtl(const std::vector<std::uint32_t>& P, const Kept& kept) {
  return std::any_of(P.begin(), P.end(), [&](std::uint32_t g) { return has_rtl_char(kept.text(g)); });
}

void correct_rtl_white_space(std::vector<std::uint32_t>& P, const Kept& kept) {
  const std::size_t n = P.size();
  const auto K = static_cast<std::uint32_t>(kept.size());
  const std::uint8_t direction = line_direction(P, kept);
  const auto cls = [&](std::size_t pos) { return text_direction_class(kept.text(P[pos])); };
  for (std::size_t p = 1; p < n; ++p) {
    const std::uint32_t W = P[p];
    if (!all_white_space(kept.text(W))) continue;
    std::uint32_t N = W + 1;
    for (int step = 0; step < 8 && N < K && all_combining_marks(kept.text(N)); ++step) ++N;
    if (N >= K || all_combining_marks(kept.text(N))) continue;
    const auto inside = [&](std::uint32_t g) { return W < g && g <= N; };
    if (!inside(P[p - 1])) continue;
    std::size_t aC = p - 1;
    while (aC > 0 && aC - 1 + 9 >= p && inside(P[aC - 1])) --aC;
    std::size_t aQ = p;
    while (aQ + 1 < n && aQ + 1 <= p + 9 && inside(P[aQ + 1])) ++aQ;
    if (std::find(P.begin() + static_cast<std::ptrdiff_t>(aC), P.begin() + static_cast<std::ptrdiff_t>(aQ) + 1, N) ==
        P.begin() + static_cast<std::ptrdiff_t>(aQ) + 1)
      continue;
    const Box& wb = kept.box(W);
    const Box& nb = kept.box(N);
    const float ww = width(wb);
    const bool a4 = wb.x0 >= nb.x0 && ww > 0 && fmin(wb.x1, nb.x1) - wb.x0 >= 0.5f * ww;
    const bool a3 = aC == 0 || wb.x0 >= kept.box(P[aC - 1]).x1;
    if (has_ltr_letter_or_digit(kept.text(N))) continue;
    if (text_direction_class(kept.text(N)) == 2) {
      if (aC == 0) {
        if (direction != 1) continue;
      } else {
        std::optional<std::uint8_t> before;
        bool reached_start = false;
        for (std::size_t k = 1; k <= 8; ++k) {
          if (aC < k) {
            reached_start = true;
            break;
          }
          const std::uint8_t c = cls(aC - k);
          if (c != 2) {
            before = c;
            break;
          }
        }
        if (reached_start && !before) before = direction;
        if (!before || *before != 1) continue;
      }
    }
    std::uint8_t after = 0;
    bool found = false;
    for (std::size_t k = 1; k <= 8; ++k) {
      if (aQ + k >= n) {
        after = direction;
        found = true;
        break;
      }
      const std::uint8_t c = cls(aQ + k);
      if (c != 2) {
        after = c;
        found = true;
        break;
      }
    }
    if (!found) after = 0;
    if (all_white_space(kept.text(N))) continue;
    if (after == 1 && a4 && a3 && aQ > aC)
      std::sort(P.begin() + static_cast<std::ptrdiff_t>(aC), P.begin() + static_cast<std::ptrdiff_t>(aQ) + 1);
  }
}

void reorder_rtl_line(std::vector<std::uint32_t>& P, std::vector<std::uint8_t>& spaces, const Kept& kept) {
  struct Token {
    bool space;
    std::uint32_t glyph;
    Cls cls;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < P.size(); ++i) {
    if (i < spaces.size() && spaces[i]) tokens.push_back({true, 0, kNeutral});
    tokens.push_back({false, P[i], token_class(kept.text(P[i]))});
  }
  const std::uint8_t d = line_direction(P, kept);
  const std::size_t n = tokens.size();
  // Marks take the class of the glyph they sit on.
  for (std::size_t i = 1; i < n; ++i) {
    Token& t = tokens[i];
    const Token& prev = tokens[i - 1];
    if (t.space || prev.space || !all_combining_marks(kept.text(t.glyph))) continue;
    if (kept.anchor[t.glyph] != t.glyph && kept.anchor[t.glyph] == kept.anchor[prev.glyph]) t.cls = prev.cls;
  }
  const auto text_of = [&](const Token& t) -> std::string_view { return t.space ? std::string_view(" ") : kept.text(t.glyph); };
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (!tokens[i].space && is_separator(text_of(tokens[i])) && tokens[i - 1].cls == kNumber &&
        tokens[i + 1].cls == kNumber)
      tokens[i].cls = kNumber;
  for (std::size_t i = 1; i < n; ++i)
    if (tokens[i].cls == kNeutral && !tokens[i].space && tokens[i - 1].cls == kNumber &&
        terminators_only(text_of(tokens[i])))
      tokens[i].cls = kNumber;
  for (std::size_t i = n - 1; i-- > 0;)
    if (tokens[i].cls == kNeutral && !tokens[i].space && tokens[i + 1].cls == kNumber &&
        terminators_only(text_of(tokens[i])))
      tokens[i].cls = kNumber;
  std::uint8_t running = d;
  for (Token& t : tokens) {
    if (t.cls == kLtr || t.cls == kRtl) running = t.cls;
    else if (t.cls == kNumber && running == 0) t.cls = kLtr;
  }
  const auto strong = [&](Cls c) -> std::uint8_t { return c == kLtr ? 0 : 1; };
  for (std::size_t i = 0; i < n;) {
    if (tokens[i].cls != kNeutral) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && tokens[j].cls == kNeutral) ++j;
    const std::uint8_t before = i == 0 ? d : strong(tokens[i - 1].cls);
    const std::uint8_t after = j == n ? d : strong(tokens[j].cls);
    const Cls c = before == after ? (before == 0 ? kLtr : kRtl) : (d == 0 ? kLtr : kRtl);
    for (std::size_t k = i; k < j; ++k) tokens[k].cls = c;
    i = j;
  }
  std::vector<std::uint8_t> level(n);
  std::uint8_t highest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Cls c = tokens[i].cls;
    level[i] = c == kRtl ? 1 : c == kNumber ? 2 : (d == 1 ? 2 : 0);
    highest = std::max(highest, level[i]);
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  for (std::uint8_t v = highest; v >= 1; --v) {
    for (std::size_t i = 0; i < n;) {
      if (level[order[i]] < v) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && level[order[j]] >= v) ++j;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  std::vector<std::uint32_t> glyphs;
  std::vector<std::uint8_t> flags;
  bool space_pending = false;
  for (std::size_t k : order) {
    if (tokens[k].space) {
      space_pending = true;
      continue;
    }
    flags.push_back(space_pending && !glyphs.empty() ? 1 : 0);
    glyphs.push_back(tokens[k].glyph);
    space_pending = false;
  }
  P = std::move(glyphs);
  spaces = std::move(flags);
}

}  // namespace sarnitex::text::detail
