// Lines sorted and gathered into blocks (columns and paragraphs), the
// blocks put in reading order, and each line's glyphs ordered, spaced and
// numbered.
#include <algorithm>
#include <numeric>
#include <optional>

#include "text/reading_order_internal.hpp"
#include "text/unicode_props.hpp"

namespace sarnitex::text::detail {

namespace {

struct TextBlock {
  std::vector<std::uint32_t> lines;
  Box box;
};

float ox(const Box& a, const Box& b) { return fmin(a.x1, b.x1) - fmax(a.x0, b.x0); }
float oy(const Box& a, const Box& b) { return fmin(a.y1, b.y1) - fmax(a.y0, b.y0); }
float box_height(const Box& b) { return b.y1 - b.y0; }

void widen(Box& a, const Box& b) {
  a.x0 = fmin(a.x0, b.x0), a.y0 = fmin(a.y0, b.y0);
  a.x1 = fmax(a.x1, b.x1), a.y1 = fmax(a.y1, b.y1);
}

bool joins(const TextLine& L, const TextBlock& B, const TextLine& T) {
  const float d = L.box.y0 - T.box.y1;
  return -0.5f * T.height < d && d < 1.1f * fmax(T.height, L.height) &&
         ox(L.box, B.box) > 0.3f * fmax(fmin(width(L.box), width(B.box)), 1) &&
         std::fabs(T.height / L.height - 1) < 0.6f;
}

std::vector<TextBlock> form_blocks(const std::vector<TextLine>& lines, const std::vector<std::uint32_t>& sorted,
                                   Budget& budget) {
  std::vector<TextBlock> blocks;
  float max_height = 0;
  for (const TextLine& l : lines) max_height = fmax(max_height, l.height);
  // Blocks whose last line lies too far above the lines still to come can
  // take no more lines (the lines come by ascending top edge).
  std::vector<std::uint32_t> open;
  for (std::uint32_t li : sorted) {
    const TextLine& L = lines[li];
    std::uint32_t chosen = static_cast<std::uint32_t>(blocks.size());
    if (!budget.spent()) {
      std::size_t keep = 0;
      for (std::size_t k = 0; k < open.size(); ++k) {
        const std::uint32_t b = open[k];
        const TextLine& T = lines[blocks[b].lines.back()];
        if (L.box.y0 - T.box.y1 >= 1.1f * max_height) continue;  // never again
        open[keep++] = b;
        if (chosen != blocks.size() || !budget.spend()) continue;
        if (joins(L, blocks[b], T)) chosen = b;
      }
      open.resize(keep);
    }
    if (chosen == blocks.size()) {
      blocks.push_back(TextBlock{{li}, L.box});
      open.push_back(chosen);
    } else {
      blocks[chosen].lines.push_back(li);
      widen(blocks[chosen].box, L.box);
    }
  }
  return blocks;
}

std::vector<std::uint32_t> order_of_blocks(const std::vector<TextBlock>& blocks, const std::vector<TextLine>& lines,
                                           Budget& budget) {
  std::vector<std::uint32_t> remaining(blocks.size());
  std::iota(remaining.begin(), remaining.end(), 0u);
  std::vector<std::uint32_t> out;
  std::optional<std::uint32_t> previous;
  const auto first_line_box = [&](std::uint32_t b) -> const Box& { return lines[blocks[b].lines.front()].box; };
  while (!remaining.empty()) {
    if (budget.spent()) {
      out.insert(out.end(), remaining.begin(), remaining.end());
      break;
    }
    std::size_t t = 0;
    for (std::size_t k = 1; k < remaining.size(); ++k)
      if (total_less(blocks[remaining[k]].box.y0, blocks[remaining[t]].box.y0)) t = k;
    std::optional<std::size_t> chosen;
    if (previous) {
      const TextBlock& P = blocks[*previous];
      const Box& E = lines[P.lines.back()].box;
      const float half = 0.5f * fmax(E.y1 - E.y0, 0.1f);
      std::optional<std::size_t> g;
      for (std::size_t k = 0; k < remaining.size(); ++k) {
        budget.spend();
        const Box& G = blocks[remaining[k]].box;
        if (G.y0 >= P.box.y1 - half && ox(P.box, G) > 0.3f * fmax(fmin(width(P.box), width(G)), 1) &&
            (!g || total_less(G.y0, blocks[remaining[*g]].box.y0)))
          g = k;
      }
      if (g) {
        const Box& G = blocks[remaining[*g]].box;
        bool veto = G.y0 - P.box.y1 >= 5 * half;
        const Box& GF = first_line_box(remaining[*g]);
        for (std::size_t k = 0; k < remaining.size() && !veto; ++k) {
          if (k == *g) continue;
          budget.spend();
          const Box& A = blocks[remaining[k]].box;
          const Box& AF = first_line_box(remaining[k]);
          veto = (A.y0 < G.y0 && ox(A, G) > 0) ||
                 (A.x1 <= G.x0 + 1 && oy(A, G) > 0.5f * fmin(box_height(G), box_height(A))) ||
                 oy(AF, GF) > 0.3f * fmax(box_height(AF), box_height(GF));
        }
        if (!veto) chosen = g;
      }
    }
    if (!chosen) {
      chosen = t;
      const Box& T = blocks[remaining[t]].box;
      std::optional<std::size_t> left;
      for (std::size_t k = 0; k < remaining.size(); ++k) {
        budget.spend();
        const Box& A = blocks[remaining[k]].box;
        if (A.x1 <= T.x0 + 1 && oy(T, A) > 0.5f * fmin(box_height(T), box_height(A)) &&
            (!left || total_less(A.x0, blocks[remaining[*left]].box.x0)))
          left = k;
      }
      if (left) chosen = left;
    }
    previous = remaining[*chosen];
    out.push_back(*previous);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(*chosen));
  }
  return out;
}

}  // namespace

ReadingOrder order_blocks(std::vector<TextLine> lines, const Kept& kept, Budget& budget) {
  std::vector<std::uint32_t> sorted(lines.size());
  std::iota(sorted.begin(), sorted.end(), 0u);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return total_less(lines[a].box.y0, lines[b].box.y0); });
  const std::vector<TextBlock> blocks = form_blocks(lines, sorted, budget);
  const std::vector<std::uint32_t> block_order = order_of_blocks(blocks, lines, budget);

  ReadingOrder result;
  std::uint32_t counter = 0;
  struct Previous {
    std::uint32_t line;
    std::uint32_t block;
    bool bidi;
  };
  std::optional<Previous> q;
  for (std::uint32_t b : block_order) {
    const TextBlock& block = blocks[b];
    for (std::size_t pos = 0; pos < block.lines.size(); ++pos) {
      const TextLine& L = lines[block.lines[pos]];
      LineSequence seq = order_line(L, kept);
      const bool rtl = line_has_rtl(seq.glyphs, kept);
      if (rtl) correct_rtl_white_space(seq.glyphs, kept);
      std::vector<std::uint8_t> spaces = decide_spaces(seq.glyphs, L.height, seq.break_list, kept);
      if (rtl) reorder_rtl_line(seq.glyphs, spaces, kept);
      bool continues = false;
      if (pos == 0 && q && !rtl && !q->bidi) {
        const TextLine& Q = lines[q->line];
        const TextBlock& QB = blocks[q->block];
        const bool shape = QB.lines.size() == 1 ? !(block.lines.size() > 1 && width(Q.box) >= 8 * Q.height)
                                                : block.lines.size() == 1;
        const float hq = Q.height, hl = L.height;
        const float gap = L.box.x0 - Q.box.x1;
        continues = shape && -0.15f * fmin(hq, hl) < gap && gap < 8 * fmax(hq, hl) &&
                    std::fabs((Q.box.y1 - 0.2f * hq) - (L.box.y1 - 0.2f * hl)) < 0.2f * fmin(hq, hl);
        if (continues && !spaces.empty()) spaces[0] = gap > 0.15f * fmin(hl, hq) ? 1 : 0;
      }
      std::uint32_t number;
      if (continues) {
        number = counter == 0 ? 0 : counter - 1;
      } else {
        number = counter;
        if (counter != UINT32_MAX) ++counter;
      }
      for (std::size_t i = 0; i < seq.glyphs.size(); ++i) {
        result.order.push_back(kept.input[seq.glyphs[i]]);
        result.space_before.push_back(i < spaces.size() ? spaces[i] : 0);
        result.line_numbers.push_back(number);
      }
      q = Previous{block.lines[pos], b, rtl};
    }
  }
  return result;
}

}  // namespace sarnitex::text::detail
