// pdfprobe FILE --open [--password PW]: opens the file as the reading
// commands do and prints the document report's opening fields as JSON:
//   {"version", "file_size", "pages": [{"label", "box", "width", "height",
//    "rotation"}], "notices"}
// or "pdfprobe: <load error sentence>" on standard error with exit 1.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "probe.hpp"
#include "probe_json.hpp"
#include "render/open_document.hpp"

namespace sarnitex::probe {

namespace {

// The shortest text that reads back as the same float; null when not finite.
std::string json_number(float v) { return std::isfinite(v) ? fmt::format("{}", v) : "null"; }

}  // namespace

int probe_open(const std::string& path, const std::vector<std::string>& args) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string* password_arg = option_value(args, "--password");
  std::optional<std::string_view> password;
  if (password_arg) password = *password_arg;

  auto report = render::open_document_checked(support::SharedBytes(std::move(bytes)), password);
  if (!report) {
    std::fprintf(stderr, "pdfprobe: %s\n", report.error().message().c_str());
    return 1;
  }
  std::string out = fmt::format("{{\"version\": {}, \"file_size\": {}, \"pages\": [", json_string(report->pdf_version),
                                report->file_size);
  for (std::size_t i = 0; i < report->pages.size(); ++i) {
    const render::PageView& p = report->pages[i];
    out += fmt::format("{}{{\"label\": {}, \"box\": [{}, {}, {}, {}], \"width\": {}, \"height\": {}, \"rotation\": {}}}",
                       i ? ", " : "", json_string(p.label), json_number(p.box[0]), json_number(p.box[1]),
                       json_number(p.box[2]), json_number(p.box[3]), json_number(p.width), json_number(p.height),
                       p.rotation);
  }
  out += "], \"notices\": [";
  for (std::size_t i = 0; i < report->warnings.size(); ++i)
    out += (i ? ", " : "") + json_string(report->warnings[i]);
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace sarnitex::probe
