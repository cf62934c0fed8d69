#pragma once
// Comparing what pdfprobe prints with what qpdf shows of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cos/parser.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::cos_e2e {

// Object numbers that qpdf lists as in use or compressed.
inline std::vector<std::uint32_t> qpdf_objects(const std::string& path) {
  auto r = testsupport::run_process({"qpdf", "--show-xref", path});
  // Lines "n/g: uncompressed; ..." and "n/g: compressed; ...".
  std::vector<std::uint32_t> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos || slash == 0) continue;
    if (line.find(": uncompressed") == std::string::npos && line.find(": compressed") == std::string::npos) continue;
    out.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(0, slash))));
  }
  return out;
}

// An object printed in PDF syntax, compared by content: strings lose their
// form and dictionary keys are sorted.
inline cos::Object normalized(const std::string& text, bool& is_stream) {
  cos::Lexer lx(support::as_bytes(text));
  auto o = cos::parse_object(lx);
  EXPECT_TRUE(o) << text.substr(0, 200);
  if (!o) return {};
  is_stream = o->as_dictionary() && lx.expect_keyword("stream");
  std::function<cos::Object(const cos::Object&)> norm = [&](const cos::Object& x) -> cos::Object {
    if (const cos::String* s = x.as_string()) return cos::Object::string(s->bytes);
    if (const cos::Array* a = x.as_array()) {
      cos::Array out;
      for (const auto& e : *a) out.push_back(norm(e));
      return cos::Object(std::move(out));
    }
    if (const cos::Dictionary* d = x.as_dictionary()) {
      std::vector<std::pair<std::string, cos::Object>> items;
      for (const auto& e : d->entries()) items.emplace_back(e.key, norm(e.value));
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      cos::Dictionary out;
      for (auto& [k, v] : items) out.set(k, std::move(v));
      return cos::Object(std::move(out));
    }
    return x;
  };
  return norm(*o);
}

}  // namespace sarnitex::cos_e2e
