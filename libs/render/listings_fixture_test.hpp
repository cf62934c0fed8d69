#pragma once
// Fixtures of the listing tests: a file made of a catalog, a page tree of N
// pages and further object bodies, opened through both document sources so
// that every case runs over each.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane/reader.hpp"
#include "render/doc_source.hpp"
#include "render/object_layer_source.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::render::listings_test {

struct FixtureSpec {
  int pages = 1;
  std::string catalog;                           // entries inside the catalog
  std::map<std::uint64_t, std::string> objects;  // body, or "stream:<dict entries>|<data>"
  std::map<int, std::string> page;               // entries inside page i (0-based)

  explicit FixtureSpec(int pages_, std::string catalog_ = {}, std::map<std::uint64_t, std::string> objects_ = {},
                       std::map<int, std::string> page_ = {})
      : pages(pages_), catalog(std::move(catalog_)), objects(std::move(objects_)), page(std::move(page_)) {}
};

// Catalog 1 (with `catalog` inside its dictionary), page tree 2, pages 3,
// 4, ... (`page[i]` inside page i), then `objects`; `trailer_extra` goes
// into the trailer after /Root.
inline std::string fixture_file(int pages, const std::string& catalog,
                                const std::map<std::uint64_t, std::string>& objects = {},
                                const std::map<int, std::string>& page = {}, const std::string& trailer_extra = "") {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) {
    auto extra = page.find(i);
    b.object(3 + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} >>",
                                extra == page.end() ? std::string() : extra->second));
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
  b.xref_table(trailer_extra.empty() ? std::string("/Root 1 0 R") : "/Root 1 0 R " + trailer_extra);
  return b.str();
}

inline std::string fixture_file(const FixtureSpec& spec) {
  return fixture_file(spec.pages, spec.catalog, spec.objects, spec.page);
}

struct Sources {
  std::shared_ptr<const support::Bytes> bytes;
  std::unique_ptr<ObjectLayerSource> object_layer;
  std::unique_ptr<SecondaryReaderSource> secondary;

  std::vector<const DocSource*> all() const { return {object_layer.get(), secondary.get()}; }
  const char* name(const DocSource* s) const { return s == object_layer.get() ? "object layer" : "secondary reader"; }
};

inline Sources open_sources(const std::string& text) {
  Sources s;
  s.bytes = std::make_shared<const support::Bytes>(support::to_bytes(text));
  auto opened = ObjectLayerSource::open(s.bytes, std::nullopt);
  if (!opened) ADD_FAILURE() << "object layer: " << opened.error();
  else s.object_layer = std::move(*opened);
  auto read = corvane::corvane_read_document(support::ByteView(*s.bytes));
  if (!read) ADD_FAILURE() << "secondary reader: " << read.error().message();
  else s.secondary = std::make_unique<SecondaryReaderSource>(std::move(*read));
  return s;
}

inline Sources open_sources(const FixtureSpec& spec) { return open_sources(fixture_file(spec)); }

}  // namespace sarnitex::render::listings_test
