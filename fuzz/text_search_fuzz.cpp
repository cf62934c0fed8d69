// Text search over random texts, queries and pages: find-and-replace
// matches must lie inside the text on character boundaries, in order,
// without overlap and within the limit; page matches likewise over the
// page's characters. Ranges and regions of the same page run alongside.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/page_text.hpp"
#include "text/search.hpp"
#include "text/unicode_props.hpp"

namespace {

using namespace sarnitex::text;

constexpr const char* kPieces[] = {"a",      "b",      "-",      "\u00AD", "\u200B", " ",      "\u4E2D", "\u6587",
                                   "\uFB03", "\u0130", "I",      "\u03A3", "\u03C2", "\t",     "2",      "\u2010",
                                   "\uFE0F", "\xFF",   "",       "ab",     "\u05D0", "\u00DF", "\u3002", "\xE4\xB8"};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  bool more() const { return pos < size; }
};

std::string text_of(Reader& r, std::size_t max_pieces) {
  std::string s;
  const std::size_t n = r.byte() % (max_pieces + 1);
  for (std::size_t k = 0; k < n; ++k) s += kPieces[r.byte() % kPieceCount];
  return s;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const std::uint8_t flags = r.byte();
  const bool case_sensitive = flags & 1, whole_words = flags & 2;
  const std::size_t limit = (flags >> 2) == 63 ? SIZE_MAX : (flags >> 2) % 6;
  const std::string query = text_of(r, 6);

  // Plain text.
  const std::string text = text_of(r, 64);
  std::vector<bool> boundary(text.size() + 1, false);
  for (std::size_t pos = 0; pos < text.size();) {
    boundary[pos] = true;
    next_code_point(text, pos);
  }
  boundary[text.size()] = true;
  const std::vector<TextMatch> tm = find_text_matches(text, query, case_sensitive, whole_words, limit);
  check(tm.size() <= limit);
  std::size_t reach = 0;
  for (const TextMatch& m : tm) {
    check(m.start < m.end && m.end <= text.size() && boundary[m.start] && boundary[m.end] && m.start >= reach);
    reach = m.end;
  }

  // A page: each character a piece with a line step, a space flag and a box.
  PageText page;
  std::uint32_t line = 0;
  while (r.more() && page.chars.size() < 512) {
    const std::uint8_t b = r.byte();
    PageChar c;
    c.text = kPieces[b % kPieceCount];
    if (b & 0x80) ++line;
    const float x = r.byte(), y = static_cast<float>(r.byte() % 64) + 12.0f * line, h = 1 + r.byte() % 16;
    c.box = {x, y, x + h / 2, y + h};
    c.quad = {x, y + h, x + h / 2, y + h, x + h / 2, y, x, y};
    if (b & 0x40) c.direction = {0.2f, 0.98f};
    page.chars.push_back(std::move(c));
    page.line_numbers.push_back(line);
    page.space_before.push_back((b >> 5) & 1);
  }
  // Lists shorter than the characters are read as lacking the entries.
  if (flags & 0x80 && !page.line_numbers.empty()) page.line_numbers.pop_back();
  const std::vector<SearchMatch> pm = page.search(query, case_sensitive, whole_words, limit);
  check(pm.size() <= limit);
  reach = 0;
  for (const SearchMatch& m : pm) {
    check(m.start < m.end && m.end <= page.chars.size() && m.start >= reach);
    reach = m.end;
    (void)page.text_range(m.start, m.end);
    (void)page.range_rects(m.start, m.end);
  }
  const std::vector<std::size_t> selected = page.text_in_rect({0, 0, 128, 128});
  (void)page.region_text(selected);
  return 0;
}
