// pdfprobe FILE --text [--page N] [--password PW] [--chars]: every page's
// text (or page N's) as the text command prints it: the page's whole
// character range (PageText::text_range: a line feed where the line number
// changes, a space where a word space stands), a line with one form feed
// before every page after the first. With
// --chars one JSON object per page and line of characters instead.
//
// The file is opened as a render document and each page's text taken with
// RenderDocument::page_text on this thread, without exclusions. A failing
// page writes "page N: MESSAGE" on standard error; the others still print
// and the exit status is 1.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "probe.hpp"
#include "render/render_document.hpp"
#include "support/bytes.hpp"
#include "text/page_text.hpp"

namespace sarnitex::probe {

namespace {

std::string shortest(float v) {
  char b[32];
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

}  // namespace

int probe_text(const std::string& path, const std::vector<std::string>& args) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string* password_arg = option_value(args, "--password");
  const support::ByteView password = password_arg ? support::as_bytes(*password_arg) : support::ByteView();
  std::optional<std::size_t> only;
  if (const std::string* p = option_value(args, "--page")) {
    std::size_t n = 0;
    const auto r = std::from_chars(p->data(), p->data() + p->size(), n);
    if (r.ec != std::errc() || r.ptr != p->data() + p->size() || n == 0) {
      std::fprintf(stderr, "pdfprobe: --page needs a page number from 1\n");
      return 2;
    }
    only = n;
  }
  const bool chars = has_flag(args, "--chars");
  render::RenderDocumentSettings settings;
  if (password_arg) settings.password = support::SharedBytes(support::Bytes(password.begin(), password.end()));
  render::RenderDocument document(support::SharedBytes(std::move(bytes)), std::move(settings));
  if (!document.parsed()) {
    std::fprintf(stderr, "pdfprobe: the document could not be parsed\n");
    return 1;
  }
  const std::size_t count = document.page_count();
  if (only && *only > count) {
    std::fprintf(stderr, "page %zu: page %zu does not exist\n", *only, *only);
    return 1;
  }
  int status = 0;
  bool first = true;
  for (std::size_t i = only ? *only - 1 : 0; i < (only ? *only : count); ++i) {
    text::PageText t;
    try {
      auto page = document.page_text(i);
      if (!page) {
        std::fprintf(stderr, "page %zu: %s\n", i + 1, page.error().c_str());
        status = 1;
        continue;
      }
      t = std::move(*page);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "page %zu: text extraction crashed on page %zu: %s\n", i + 1, i + 1, e.what());
      status = 1;
      continue;
    }
    if (chars) {
      for (std::size_t k = 0; k < t.chars.size();) {
        std::string line = "{\"page\":" + std::to_string(i + 1) + ",\"truncated\":" + (t.truncated ? "true" : "false") +
                           ",\"chars\":[";
        const std::uint32_t number = t.line_numbers[k];
        for (std::size_t j = k; j < t.chars.size() && t.line_numbers[j] == number; ++j, ++k) {
          const text::PageChar& c = t.chars[j];
          if (line.back() != '[') line += ",";
          line += "{\"text\":" + json_string(c.text) + ",\"box\":[" + shortest(c.box.x0) + "," + shortest(c.box.y0) +
                  "," + shortest(c.box.x1) + "," + shortest(c.box.y1) + "],\"line\":" + std::to_string(number) +
                  ",\"space\":" + std::to_string(t.space_before[j]) + "}";
        }
        line += "]}\n";
        std::fputs(line.c_str(), stdout);
      }
      continue;
    }
    std::string out;
    if (!first) out += "\f\n";
    first = false;
    out += t.text_range(0, t.chars.size());
    out += '\n';
    std::fputs(out.c_str(), stdout);
  }
  return std::fflush(stdout) == 0 ? status : 2;
}

}  // namespace sarnitex::probe
