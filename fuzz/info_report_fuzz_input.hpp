#pragma once
// Inputs of the document report fuzzers. The first byte chooses the form:
// even, the remaining bytes are a whole file; odd, they are spliced into a
// well-formed three-page file as extra catalog entries and, after the first
// 0x00 byte, as the body of objects 10 to 13 (split at further 0x00 bytes),
// with a correct cross-reference table, so that the mutations reach page
// labels, outlines, layers, fonts, transitions and XFA quickly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace sarnitex::fuzz {

inline std::string report_fuzz_file(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return {};
  const std::string_view rest(reinterpret_cast<const char*>(bytes + 1), size - 1);
  if (bytes[0] % 2 == 0) return std::string(rest);

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 5) {
    const std::size_t end = rest.find('\0', start);
    parts.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out = "%PDF-1.7\n";
  std::vector<std::pair<int, std::size_t>> offsets;
  auto object = [&](int number, std::string_view body) {
    offsets.emplace_back(number, out.size());
    out += std::to_string(number) + " 0 obj\n";
    out += body;
    out += "\nendobj\n";
  };
  object(1, std::string("<< /Type /Catalog /Pages 2 0 R ") + std::string(parts[0]) + " >>");
  object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int i = 3; i <= 5; ++i)
    object(i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R /F2 11 0 R >> >> "
              "/Trans 12 0 R /Dur 2 >>");
  for (std::size_t i = 1; i < parts.size(); ++i) object(static_cast<int>(9 + i), parts[i]);
  const std::size_t xref = out.size();
  int count = 0;
  for (const auto& [n, o] : offsets) count = std::max(count, n + 1);
  out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f\r\n";
  for (int n = 1; n < count; ++n) {
    std::size_t offset = 0;
    bool used = false;
    for (const auto& [m, o] : offsets)
      if (m == n) used = true, offset = o;
    char row[21];
    std::snprintf(row, sizeof row, "%010zu 00000 %c\r\n", offset, used ? 'n' : 'f');
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R /Info 13 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace sarnitex::fuzz
