// The inspection context and every listing of the report (comments, links,
// file-attachment comments, form fields, embedded files, portfolio) over the
// secondary reader's load of fuzzed bytes, then the named-destination lookup
// by text. The first byte chooses the form: even, the rest is a whole file;
// odd, the rest is spliced into a well-formed two-page file as catalog
// entries, then (after each 0x00 byte) the first page's /Annots array body
// and the bodies of objects 10 to 14, so that mutations reach the listings
// quickly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/reader.hpp"
#include "render/annotation_listing.hpp"

namespace render = sarnitex::render;

namespace {

std::string fuzz_file(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view rest(reinterpret_cast<const char*>(bytes + 1), size - 1);
  if (bytes[0] % 2 == 0) return std::string(rest);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 7) {
    const std::size_t end = rest.find('\0', start);
    parts.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  parts.resize(7);
  std::string out = "%PDF-1.7\n";
  std::vector<std::pair<int, std::size_t>> offsets;
  auto object = [&](int number, std::string_view body) {
    offsets.emplace_back(number, out.size());
    out += std::to_string(number) + " 0 obj\n";
    out += body;
    out += "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(parts[0]) + " >>");
  object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + std::string(parts[1]) + "] >>");
  object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>");
  for (int i = 0; i < 5; ++i) object(10 + i, parts[2 + i].empty() ? std::string_view("null") : parts[2 + i]);
  const std::size_t xref = out.size();
  out += "xref\n0 15\n0000000000 65535 f \n";
  std::vector<std::size_t> at(15, 0);
  for (const auto& [n, offset] : offsets) at[n] = offset;
  for (int n = 1; n < 15; ++n) {
    char line[32];
    if (at[n] != 0) std::snprintf(line, sizeof line, "%010zu 00000 n \n", at[n]);
    else std::snprintf(line, sizeof line, "0000000000 65535 f \n");
    out += line;
  }
  out += "trailer\n<< /Size 15 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string file = fuzz_file(bytes, size);
  sarnitex::corvane::CorvaneReadOptions options;
  options.decode_limit = sarnitex::corvane::kDocumentDecodeLimit;
  options.workers = 1;
  auto read = sarnitex::corvane::corvane_read_document(sarnitex::support::as_bytes(file), options);
  if (!read) return 0;
  const render::SecondaryReaderSource source(std::move(*read));
  render::InspectionContext context(source);
  render::ReportListings listings;
  render::fill_report_listings(context, listings);
  (void)render::resolve_named_destination(source, "Intro", std::string_view("Intro"));
  return 0;
}
