#pragma once
// What a document claims about itself: its PDF/A and PDF/UA identification
// from the XMP metadata and the condition identifiers of its output intents.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/document.hpp"

namespace sarnitex::preflight {

// The catalog's metadata stream is decoded with at most this many bytes.
inline constexpr std::uint64_t kMetadataDecodeLimit = 8 * 1024 * 1024;
// Output condition identifiers are read from at most this many bytes.
inline constexpr std::size_t kOutputConditionBytes = 1024;

struct PdfaIdentification {
  std::uint8_t part = 0;
  std::string conformance;  // upper case; empty when not given
  bool operator==(const PdfaIdentification&) const = default;
};

struct ConformanceIdentification {
  // One per output-intent dictionary, in array order ("" without an identifier).
  std::vector<std::string> output_conditions;
  std::optional<PdfaIdentification> pdfa;
  std::optional<std::uint8_t> pdfua_part;
};

// The catalog's /Metadata stream decoded, invalid UTF-8 replaced by U+FFFD;
// nothing when there is no readable stream.
std::optional<std::string> read_metadata_text(const cos::Document& document);

// Never fails: whatever cannot be read leaves its field empty.
ConformanceIdentification read_conformance_identification(const cos::Document& document);

// "+"? digits, at most 255.
std::optional<std::uint8_t> parse_identification_part(std::string_view text);

}  // namespace sarnitex::preflight
