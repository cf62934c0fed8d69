#include "filters/jbig2_error.hpp"

#include <array>
#include <span>

namespace sarnitex::filters {
namespace {

constexpr std::array<std::string_view, 4> kFormat{
    "reserved bits must be zero",
    "missing page information segment",
    "page height unknown with no stripe segments",
    "page has zero width or height",
};
constexpr std::array<std::string_view, 5> kSegment{
    "unknown or reserved segment type",
    "invalid referred-to segment count",
    "segment refers to larger segment number",
    "missing end marker for unknown-length region",
    "missing required pattern dictionary",
};
constexpr std::array<std::string_view, 6> kHuffman{
    "invalid Huffman code",
    "invalid Huffman table selection",
    "not enough referred Huffman tables",
    "unexpected out-of-band value",
    "conflicting Huffman codes",
    "Huffman prefix length too large",
};
constexpr std::array<std::string_view, 4> kRegion{
    "invalid combination operator",
    "invalid dimension value",
    "invalid MMR-encoded data",
    "gray-scale value exceeds pattern count",
};
constexpr std::array<std::string_view, 2> kTemplate{
    "invalid template value",
    "invalid adaptive template pixel location",
};
constexpr std::array<std::string_view, 7> kSymbol{
    "no symbols available",
    "symbol dictionary contains too many symbols",
    "symbol ID out of range",
    "unexpected out-of-band value",
    "invalid symbol encountered",
    "strip delta overflow",
    "too many symbol instances",
};
constexpr std::array<std::string_view, 11> kLimit{
    "overflow in bitmap dimension computation",
    "overflow in grid dimension computation",
    "overflow in placement coordinate computation",
    "overflow in reference offset computation",
    "overflow in index computation",
    "too many symbols in a dictionary or referred to",
    "the segments retain too many bitmaps",
    "too many segments or references in a stream",
    "a stream asks for too much decoding work",
    "a bitmap is larger than the decoder holds",
    "not enough memory to decode the image",
};

constexpr std::array<std::string_view, 1> kEnd{"unexpected end of input"};
constexpr std::array<std::string_view, 1> kUnsupported{"unsupported feature"};

// Indexed by category, in the order of `Jbig2ErrorCategory`.
constexpr std::array<std::span<const std::string_view>, 9> kTexts{
    kEnd, kFormat, kSegment, kHuffman, kRegion, kTemplate, kSymbol, kLimit, kUnsupported};

}  // namespace

std::string_view Jbig2Error::text() const {
  const auto index = static_cast<std::size_t>(category);
  if (index >= kTexts.size() || code >= kTexts[index].size()) return "unknown JBIG2 error";
  return kTexts[index][code];
}

std::string_view Jbig2Error::category_name() const {
  static constexpr std::array<std::string_view, 9> kNames{
      "UnexpectedEnd", "FormatError", "SegmentError", "HuffmanError", "RegionError",
      "TemplateError", "SymbolError", "LimitError",   "Unsupported"};
  const auto index = static_cast<std::size_t>(category);
  return index < kNames.size() ? kNames[index] : "Unknown";
}

}  // namespace sarnitex::filters
