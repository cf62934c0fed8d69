#pragma once
// The document build: decryption set up from the trailer's Encrypt entry
// and the password, the catalog and the page tree root, the document
// information, the catalog's version and its optional content.
#include <cstdint>
#include <expected>
#include <optional>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/xref.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

// `state`: what the load already knows of the file (made when absent).
std::expected<SyntaxDocument, SyntaxLoadFailure> maldrin_build_document(support::SharedBytes file,
                                                                       SyntaxXrefMap entries,
                                                                       const SyntaxTrailerSource& source,
                                                                       bool rebuilt, support::ByteView password,
                                                                       SharedFileState state = nullptr);

// "D:YYYYMMDDHHmmSSOHH'mm": missing fields take their defaults; no date
// without "D:" and a year.
std::optional<PdfDate> maldrin_parse_pdf_date(support::ByteView bytes);

// A field of `digits` digits within [min, max]; nothing (the position
// unchanged) before "+", "-" or "Z" or when fewer bytes remain.
std::optional<std::uint32_t> maldrin_date_field(support::ByteView bytes, std::size_t& pos, std::size_t digits,
                                                std::uint32_t min, std::uint32_t max);

// The first three bytes of a version name: "1.0" to "1.7" and "2.0".
PdfVersion maldrin_catalog_version(support::ByteView name);

}  // namespace sarnitex::maldrin_syntax
