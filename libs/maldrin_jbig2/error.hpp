#pragma once
// The JBIG2 decoder's one error: a category and a code within it, each pair
// with one fixed message. Callers classify by category and code, so the
// order of both is part of the interface.
#include <cstdint>
#include <string_view>

namespace sarnitex::maldrin_jbig2 {

enum class ErrorCategory : std::uint8_t {
  UnexpectedEnd,
  FormatError,
  SegmentError,
  HuffmanError,
  RegionError,
  TemplateError,
  SymbolError,
  LimitError,
  Unsupported,  // a feature this decoder does not decode (yet)
};

enum class HuffmanCode : std::uint8_t {
  InvalidCode,
  InvalidTableSelection,
  MissingTables,
  UnexpectedOutOfBand,
  ConflictingCodes,
  PrefixLengthTooLarge,
};

enum class LimitCode : std::uint8_t {
  BitmapDimensionOverflow,
  GridDimensionOverflow,
  PlacementOverflow,
  ReferenceOffsetOverflow,
  IndexOverflow,
  TooManySymbols,
  TooManyRetainedBitmaps,
  TooManySegments,
  TooMuchWork,
  BitmapTooLarge,
};

struct Jbig2Error {
  ErrorCategory category;
  std::uint8_t code = 0;

  static constexpr Jbig2Error unexpected_end() { return {ErrorCategory::UnexpectedEnd, 0}; }
  static constexpr Jbig2Error huffman(HuffmanCode c) {
    return {ErrorCategory::HuffmanError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error limit(LimitCode c) { return {ErrorCategory::LimitError, static_cast<std::uint8_t>(c)}; }
  static constexpr Jbig2Error unsupported() { return {ErrorCategory::Unsupported, 0}; }

  // The fixed message of this category and code, with nothing added.
  std::string_view text() const;

  friend bool operator==(const Jbig2Error&, const Jbig2Error&) = default;
};

}  // namespace sarnitex::maldrin_jbig2
