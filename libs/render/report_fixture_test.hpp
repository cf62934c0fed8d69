#pragma once
// Fixtures of the report tests: a small file built from object bodies with
// a page tree of N pages, read through both document sources.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/reader.hpp"
#include "render/doc_source.hpp"
#include "render/inspection_context.hpp"
#include "render/object_layer_source.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::render::report_test {

// Catalog 1 (with `catalog_extra` inside its dictionary), page tree 2,
// pages 3, 4, ... (`page_extra[i]` inside page i), then `objects`.
inline std::string report_file(int pages, const std::string& catalog_extra,
                               const std::map<std::uint64_t, std::string>& objects = {},
                               const std::map<int, std::string>& page_extra = {},
                               const std::string& trailer_extra = "") {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) {
    auto extra = page_extra.find(i);
    b.object(3 + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} >>",
                                extra == page_extra.end() ? std::string() : extra->second));
  }
  for (const auto& [n, body] : objects) {
    if (body.starts_with("stream:")) {
      const std::string rest = body.substr(7);
      const auto split = rest.find('|');
      b.stream(n, rest.substr(0, split), rest.substr(split + 1));
    } else {
      b.object(n, body);
    }
  }
  b.xref_table("/Root 1 0 R " + trailer_extra);
  return b.str();
}

struct BothSources {
  std::shared_ptr<const support::Bytes> bytes;
  std::unique_ptr<ObjectLayerSource> object_layer;
  std::unique_ptr<SecondaryReaderSource> secondary;

  std::vector<const DocSource*> all() const { return {object_layer.get(), secondary.get()}; }
};

inline BothSources both_sources(const std::string& text) {
  BothSources s;
  s.bytes = std::make_shared<const support::Bytes>(support::to_bytes(text));
  auto opened = ObjectLayerSource::open(s.bytes, std::nullopt);
  if (!opened) ADD_FAILURE() << "object layer: " << opened.error();
  else s.object_layer = std::move(*opened);
  auto read = corvane::corvane_read_document(support::ByteView(*s.bytes));
  if (!read) ADD_FAILURE() << "secondary reader: " << read.error().message();
  else s.secondary = std::make_unique<SecondaryReaderSource>(std::move(*read));
  return s;
}

inline const char* source_name(const BothSources& s, const DocSource* source) {
  return source == s.object_layer.get() ? "object layer" : "secondary reader";
}

}  // namespace sarnitex::render::report_test
