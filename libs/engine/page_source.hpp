#pragma once
// A second PDF whose pages an edit copies (replacing pages, inserting pages
// from a file): opened from its shared bytes, checked for copying rights,
// and its name's stem.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document.hpp"
#include "engine/source.hpp"
#include "organize/pages.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

// Opens the bytes without a password (1 GiB decode limit). Pages may be
// copied from a source that is not encrypted, whose permissions grant owner
// access or both copying and assembly, or that grants assembly alone and is
// protected by the very same security settings as `target`.
std::expected<cos::Document, SourceOpenError> open_page_source(std::string_view name, const support::SharedBytes& bytes,
                                                               const cos::Document& target);

// 0, 1, ..., n-1 for a source of n pages.
organize::Result<std::vector<std::size_t>> all_page_indices(const cos::Document& source);

// The last component of a file name with its final extension removed; a
// name that begins with a dot and has no other keeps it, ".." stays, and
// trailing slashes are passed over. Invalid UTF-8 is replaced.
std::string file_stem(std::string_view name);

}  // namespace sarnitex::engine
