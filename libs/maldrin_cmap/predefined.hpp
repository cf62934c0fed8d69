#pragma once
// The built-in collection of the 65 predefined CMaps in the compact binary
// form, kept Brotli-compressed in the program and decompressed once per
// process on first use.
#include <cstddef>
#include <optional>

#include "maldrin_cmap/cmap.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_cmap {

// The record of a predefined CMap (valid for the rest of the process), or
// nothing for `Other` (which never builds the collection).
std::optional<support::SharedBytes> predefined_cmap(const CMapId& id);

// The resolver of the default settings: `predefined_cmap` unchanged.
CMapResolver default_cmap_resolver();

// Whether the collection has been built yet, and how many times it was
// (the tests check that it is built once).
bool predefined_collection_built();
std::size_t predefined_collection_build_count();

}  // namespace sarnitex::maldrin_cmap
