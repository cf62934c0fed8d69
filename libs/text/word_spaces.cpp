// Word spaces of one line: the gaps between neighbouring glyphs against a
// threshold taken from the line's own gaps (dot leaders left out).
#include <algorithm>

#include "text/reading_order_internal.hpp"
#include "text/unicode_props.hpp"

namespace sarnitex::text::detail {

namespace {

bool is_symbol_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (is_letter(c) || is_digit(c) || is_white_space(c)) return false;
  }
  return true;
}

bool has_wide(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (is_wide(next_code_point(text, pos))) return true;
  return false;
}

bool in_joining_mark_range(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x900 && c <= 0xDFF) || (c >= 0xE00 && c <= 0xEFF) ||
         (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF);
}

// Non-empty, only combining marks outside the right-to-left ranges, one of
// them in a joining script's mark range.
bool joining_marks_only(std::string_view text) {
  if (text.empty()) return false;
  bool joining = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (!is_combining_mark(c) || in_rtl_range(c)) return false;
    joining |= in_joining_mark_range(c);
  }
  return joining;
}

bool blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!is_white_space(next_code_point(text, pos))) return false;
  return true;
}

bool ends_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  return is_white_space(next_code_point(text, pos));
}

bool starts_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  return is_white_space(next_code_point(text, pos));
}

}  // namespace

std::vector<std::uint8_t> decide_spaces(const std::vector<std::uint32_t>& P, float hL,
                                        const std::vector<std::uint32_t>& break_list, const Kept& kept) {
  const std::size_t n = P.size();
  std::vector<std::uint8_t> flags(n, 0);
  std::vector<float> gap(n, 0);
  std::vector<std::uint8_t> measured(n, 0);
  float right = -INFINITY;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t g = P[i];
    const Box& b = kept.box(g);
    if (kept.anchor[g] == g) {
      if (i >= 1) gap[i] = b.x0 - right, measured[i] = 1;
      right = b.x1;
    } else if (g + 1 < kept.size() && std::fabs(kept.box(g + 1).x0 - b.x1) <= 0.05f * kept.h(g)) {
      right = fmax(right, b.x1);
    }
  }
  std::vector<float> collected;
  for (std::size_t i = 1; i < n; ++i) {
    if (!measured[i]) continue;
    const std::string& t = kept.text(P[i]);
    if (kept.text(P[i - 1]) == t && is_symbol_text(t)) {
      int before = 0, after = 0;
      for (std::size_t k = 1; k <= 3 && i >= 1 + k && kept.text(P[i - 1 - k]) == t; ++k) ++before;
      for (std::size_t k = 1; k <= 3 && i + k < n && kept.text(P[i + k]) == t; ++k) ++after;
      if (before + after >= 3) continue;
    }
    collected.push_back(gap[i]);
  }
  std::sort(collected.begin(), collected.end(), total_less);
  float base = 0;
  if (!collected.empty()) {
    const float g = collected[collected.size() / 3];
    base = g > 0 ? g : 0;
  }
  const float threshold = 0.15f * hL + base;
  for (std::size_t i = 1; i < n; ++i) {
    if (!measured[i]) continue;
    const float d = gap[i];
    const std::string& A = kept.text(kept.anchor[P[i - 1]]);
    const std::string& B = kept.text(P[i]);
    if (has_wide(A) && has_wide(B) && d < 0.5f * hL) continue;
    if (d < 0.6f * hL && (joining_marks_only(A) || joining_marks_only(B))) continue;
    if (!(d > threshold) && !std::binary_search(break_list.begin(), break_list.end(), P[i])) continue;
    if (blank(A) || blank(B)) continue;
    if (ends_with_white_space(A) || starts_with_white_space(B)) continue;
    flags[i] = 1;
  }
  return flags;
}

}  // namespace sarnitex::text::detail
