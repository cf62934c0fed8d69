#pragma once
// Fixtures of the organize tests: documents made of object bodies.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cos/document.hpp"
#include "organize/pages.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::organize::testing {

using Objects = std::vector<std::pair<int, std::string>>;

inline cos::Document open_bytes(const std::string& bytes) {
  auto d = cos::Document::open(std::make_shared<const support::Bytes>(support::to_bytes(bytes)), std::nullopt,
                               cos::Document::kMaxDecodeLimit);
  if (!d) {
    ADD_FAILURE() << "open failed: " << d.error().message();
    return cos::Document::new_empty();
  }
  return std::move(*d);
}

// Objects written in the order given, one cross-reference table, /Root 1 0 R.
inline cos::Document open_objects(const Objects& objects, const std::string& trailer = "/Root 1 0 R") {
  testsupport::PdfBuilder b;
  for (const auto& [n, body] : objects) b.object(static_cast<std::uint64_t>(n), body);
  b.xref_table(trailer);
  return open_bytes(b.str());
}

// `count` pages 3, 4, ... under root 2, each with /MediaBox [0 0 (100+i) 100].
inline cos::Document flat_pages(int count) {
  std::string kids;
  Objects objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  for (int i = 0; i < count; ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.emplace_back(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  for (int i = 0; i < count; ++i)
    objects.emplace_back(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + i) + " 100] >>");
  return open_objects(objects);
}

inline std::vector<std::uint32_t> page_numbers(const cos::Document& d) {
  std::vector<std::uint32_t> out;
  auto pages = page_tree_entries(d);
  if (!pages) return out;
  for (const PageEntry& p : *pages) out.push_back(p.id.number);
  return out;
}

inline cos::Dictionary dict_of(const cos::Document& d, std::uint32_t n) {
  cos::SharedObject o = d.object_or_null(n, d.generation_of(n));
  if (const cos::Dictionary* dict = o->dictionary_or_stream_dictionary()) return *dict;
  return {};
}

}  // namespace sarnitex::organize::testing
