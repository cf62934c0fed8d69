// pdfprobe FILE --geometry [--password PW]: the page geometry of every page,
// one JSON line per page:
//   {"box": [x0, y0, x1, y1], "rotate": R, "user_unit": U,
//    "display": [w, h], "transform": [a, b, c, d, e, f]}
// or "pdfprobe: <reason>" on standard error with exit 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cos/document.hpp"
#include "measure/geometry.hpp"
#include "measure/pages.hpp"
#include "probe.hpp"

namespace sarnitex::probe {

int probe_geometry(const std::string& path, const std::vector<std::string>& args) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  auto bytes = std::make_shared<const support::Bytes>(std::istreambuf_iterator<char>(in),
                                                      std::istreambuf_iterator<char>());
  std::optional<std::string> password;
  if (const std::string* p = option_value(args, "--password")) password = *p;
  auto document = cos::Document::open(bytes, password, cos::Document::kMaxDecodeLimit);
  if (!document) {
    std::fprintf(stderr, "pdfprobe: %s\n", document.error().message().c_str());
    return 1;
  }
  for (const measure::PageRecord& page : measure::list_pages(*document)) {
    const auto box = measure::page_box(page.dictionary, *document);
    const auto size = measure::page_display_size(page.dictionary, *document);
    const content::Matrix m = measure::page_transform(page.dictionary, *document);
    nlohmann::json line = {
        {"box", {box[0], box[1], box[2], box[3]}},
        {"rotate", measure::page_rotation(page.dictionary, *document)},
        {"user_unit", measure::page_user_unit(page.dictionary, *document)},
        {"display", {size[0], size[1]}},
        {"transform", {m.a, m.b, m.c, m.d, m.e, m.f}},
    };
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}

}  // namespace sarnitex::probe
