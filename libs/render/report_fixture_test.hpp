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
#include "render/listings_fixture_test.hpp"
#include "render/object_layer_source.hpp"

namespace sarnitex::render::report_test {

// Catalog 1 (with `catalog_extra` inside its dictionary), page tree 2,
// pages 3, 4, ... (`page_extra[i]` inside page i), then `objects`.
inline std::string report_file(int pages, const std::string& catalog_extra,
                               const std::map<std::uint64_t, std::string>& objects = {},
                               const std::map<int, std::string>& page_extra = {},
                               const std::string& trailer_extra = "") {
  return listings_test::fixture_file(pages, catalog_extra, objects, page_extra, trailer_extra);
}

using BothSources = listings_test::Sources;

inline BothSources both_sources(const std::string& text) { return listings_test::open_sources(text); }

inline const char* source_name(const BothSources& s, const DocSource* source) { return s.name(source); }

}  // namespace sarnitex::render::report_test
