// A selection of a page's characters laid out as text: pieces of lines
// become cells, cells whose vertical centres fall in one band become a row,
// rows are read top to bottom and their cells left to right (right to left
// for rows of Hebrew or Arabic cells).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "text/page_text.hpp"
#include "text/unicode_props.hpp"

namespace sarnitex::text {

namespace {

// IEEE 754 total order of 32-bit floats as a signed integer key.
std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

struct Fragment {
  std::vector<std::size_t> indices;
  Box box;
  std::uint32_t line = 0;
};

}  // namespace

std::string PageText::region_text(const std::vector<std::size_t>& indices) const {
  std::vector<Fragment> fragments;
  const Box* previous = nullptr;
  for (std::size_t q : indices) {
    if (q >= chars.size() || q >= line_numbers.size()) continue;
    const Box& b = chars[q].box;
    bool gap = false;
    if (previous) {
      const float height = std::fmax(previous->y1 - previous->y0, b.y1 - b.y0);
      gap = b.x0 - previous->x1 >= 3.0f * height;
    }
    if (fragments.empty() || gap || line_numbers[q] != fragments.back().line) {
      fragments.push_back({{q}, b, line_numbers[q]});
    } else {
      Fragment& f = fragments.back();
      f.indices.push_back(q);
      f.box = {std::fmin(f.box.x0, b.x0), std::fmin(f.box.y0, b.y0), std::fmax(f.box.x1, b.x1),
               std::fmax(f.box.y1, b.y1)};
    }
    previous = &b;
  }

  std::string out;
  // A rotated selection is read fragment by fragment, one per line.
  const bool rotated = std::any_of(indices.begin(), indices.end(), [&](std::size_t i) {
    return i < chars.size() && std::fabs(chars[i].direction[1]) > 0.15f;
  });
  if (rotated) {
    for (std::size_t k = 0; k < fragments.size(); ++k) {
      if (k > 0) out += '\n';
      out += indices_text(fragments[k].indices);
    }
    return out;
  }

  const auto centre = [](const Fragment& f) { return (f.box.y0 + f.box.y1) * 0.5f; };
  std::stable_sort(fragments.begin(), fragments.end(), [&](const Fragment& a, const Fragment& b) {
    return total_order_key(centre(a)) < total_order_key(centre(b));
  });
  struct Row {
    float top, bottom;
    std::vector<const Fragment*> cells;
  };
  std::vector<Row> rows;
  for (const Fragment& f : fragments) {
    const float c = centre(f);
    if (!rows.empty() && rows.back().top <= c && c <= rows.back().bottom) rows.back().cells.push_back(&f);
    else rows.push_back({f.box.y0, f.box.y1, {&f}});
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<const Fragment*>& cells = rows[r].cells;
    if (cells.size() > 1) {
      const bool rtl = std::all_of(cells.begin(), cells.end(), [&](const Fragment* f) {
        return std::any_of(f->indices.begin(), f->indices.end(),
                           [&](std::size_t i) { return has_rtl_char(chars[i].text); });
      });
      std::stable_sort(cells.begin(), cells.end(), [&](const Fragment* a, const Fragment* b) {
        const std::int32_t ka = total_order_key(a->box.x0), kb = total_order_key(b->box.x0);
        return rtl ? kb < ka : ka < kb;
      });
    }
    if (r > 0) out += '\n';
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) out += '\t';
      out += indices_text(cells[k]->indices);
    }
  }
  return out;
}

}  // namespace sarnitex::text
