// The XML path lookup over any text: the first line holds the path's
// element names separated by spaces, the rest is the XML text. A found
// text is a non-empty piece of the input without markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "render/report_values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view first = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view xml = newline == std::string_view::npos ? input : input.substr(newline + 1);
  std::vector<std::string_view> path;
  for (std::size_t pos = 0; pos < first.size() && path.size() < 8;) {
    const std::size_t space = first.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? first.size() : space;
    if (end > pos) path.push_back(first.substr(pos, end - pos));
    pos = end + 1;
  }
  const auto text = sarnitex::render::xml_text_at_path(xml, path);
  if (text && (text->empty() || text->find('<') != std::string::npos || xml.find(*text) == std::string_view::npos))
    std::abort();
  return 0;
}
