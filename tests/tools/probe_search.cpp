// pdfprobe FILE --search QUERY [--page N] [--case] [--whole-words]
//   [--limit K] [--quads] [--password PW]: one JSON line per match, pages in
//   order, matches in reading order, with the match's text and its
//   rectangles one per line (view space: points from the displayed page's
//   top-left corner); --quads adds each rectangle's corners in page space.
//   --limit counts per page.
// pdfprobe FILE --region X0,Y0,X1,Y1 --page N [--password PW]: the text of
//   the characters whose centres lie in the rectangle (view space), as rows
//   of tab-separated cells.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"
#include "probe.hpp"
#include "probe_page_text.hpp"
#include "render/open_document.hpp"
#include "text/glyph_recorder.hpp"
#include "text/page_text.hpp"
#include "text/search.hpp"
#include "text/view_mapping.hpp"

namespace sarnitex::probe {

namespace {

namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

// The page's visible box, displayed size and rotation, as the document
// report lists them.
text::PageView page_view(const ms::SyntaxPage& page) {
  const render::PageInfo info = render::page_info_for(page, 1);
  return {{info.box[0], info.box[1], info.box[2], info.box[3]}, info.width, info.height, info.rotation};
}

template <class T>
std::string shortest(T v) {
  char b[40];
  return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::optional<std::size_t> count_value(const std::string& s) {
  std::size_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<text::Box> rect_value(const std::string& s) {
  float v[4];
  const char* p = s.data();
  const char* end = s.data() + s.size();
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (p == end || *p != ',') return std::nullopt;
      ++p;
    }
    const auto r = std::from_chars(p, end, v[k]);
    if (r.ec != std::errc()) return std::nullopt;
    p = r.ptr;
  }
  if (p != end) return std::nullopt;
  return text::Box{v[0], v[1], v[2], v[3]};
}

}  // namespace

int probe_search(const std::string& path, const std::vector<std::string>& args) {
  const std::string* query = option_value(args, "--search");
  const std::string* region_arg = option_value(args, "--region");
  std::optional<text::Box> region;
  if (region_arg && !(region = rect_value(*region_arg))) {
    std::fprintf(stderr, "pdfprobe: --region needs X0,Y0,X1,Y1\n");
    return 2;
  }
  std::optional<std::size_t> only;
  if (const std::string* p = option_value(args, "--page")) {
    only = count_value(*p);
    if (!only || *only == 0) {
      std::fprintf(stderr, "pdfprobe: --page needs a page number from 1\n");
      return 2;
    }
  }
  if (region && !only) {
    std::fprintf(stderr, "pdfprobe: --region needs --page N\n");
    return 2;
  }
  std::size_t limit = SIZE_MAX;
  if (const std::string* l = option_value(args, "--limit")) {
    const auto n = count_value(*l);
    if (!n) {
      std::fprintf(stderr, "pdfprobe: --limit needs a count\n");
      return 2;
    }
    limit = *n;
  }
  const bool case_sensitive = has_flag(args, "--case"), whole_words = has_flag(args, "--whole-words");
  const bool quads = has_flag(args, "--quads");

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string* password_arg = option_value(args, "--password");
  const support::ByteView password = password_arg ? support::as_bytes(*password_arg) : support::ByteView();
  const std::optional<PageTextDocument> opened =
      open_page_text_document(support::SharedBytes(std::move(bytes)), password);
  if (!opened) {
    std::fprintf(stderr, "pdfprobe: the document could not be parsed\n");
    return 1;
  }
  const ms::SyntaxPageList* pages = &opened->pages;
  const std::shared_ptr<const mi::OptionalContent>& optional_content = opened->optional_content;
  const mi::InterpreterCache& cache = opened->cache;
  const std::size_t count = pages->pages.size();
  if (only && *only > count) {
    std::fprintf(stderr, "page %zu: page %zu does not exist\n", *only, *only);
    return 1;
  }
  int status = 0;
  for (std::size_t i = only ? *only - 1 : 0; i < (only ? *only : count); ++i) {
    text::PageText t;
    try {
      t = page_text(pages->document, pages->pages[i], optional_content, cache);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "page %zu: text extraction crashed on page %zu: %s\n", i + 1, i + 1, e.what());
      status = 1;
      continue;
    }
    if (region) {
      const std::string out = t.region_text(t.text_in_rect(*region)) + "\n";
      std::fputs(out.c_str(), stdout);
      continue;
    }
    const text::PageView view = page_view(pages->pages[i]);
    for (const text::SearchMatch& m : t.search(query ? *query : std::string(), case_sensitive, whole_words, limit)) {
      const std::vector<text::Box> rects = t.range_rects(m.start, m.end);
      std::string line = "{\"page\":" + std::to_string(i + 1) + ",\"start\":" + std::to_string(m.start) +
                         ",\"end\":" + std::to_string(m.end) + ",\"text\":" + json_string(t.text_range(m.start, m.end)) +
                         ",\"rects\":[";
      for (std::size_t k = 0; k < rects.size(); ++k) {
        const text::Box& r = rects[k];
        line += (k ? ",[" : "[") + shortest(r.x0) + "," + shortest(r.y0) + "," + shortest(r.x1) + "," + shortest(r.y1) +
                "]";
      }
      line += "]";
      if (quads) {
        line += ",\"quads\":[";
        for (std::size_t k = 0; k < rects.size(); ++k) {
          const std::array<double, 8> q = text::view_rect_to_quad(view, rects[k]);
          line += k ? ",[" : "[";
          for (int c = 0; c < 8; ++c) line += (c ? "," : "") + shortest(q[c]);
          line += "]";
        }
        line += "]";
      }
      line += "}\n";
      std::fputs(line.c_str(), stdout);
    }
  }
  return std::fflush(stdout) == 0 ? status : 2;
}

}  // namespace sarnitex::probe
