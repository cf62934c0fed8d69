#pragma once
// The JBIG2 decoder's one error: a category and a code within it, each pair
// with one fixed message. Callers classify by category and code, so the
// order of both is part of the interface.
#include <cstdint>
#include <string_view>

namespace sarnitex::filters {

enum class Jbig2ErrorCategory : std::uint8_t {
  UnexpectedEnd,
  FormatError,
  SegmentError,
  HuffmanError,
  RegionError,
  TemplateError,
  SymbolError,
  LimitError,
  Unsupported,  // a segment kind this decoder does not decode
};

enum class Jbig2FormatCode : std::uint8_t { ReservedBits, MissingPageInformation, UnknownPageHeight, EmptyPage };

enum class Jbig2SegmentCode : std::uint8_t {
  UnknownSegmentType,
  InvalidReferredToCount,
  ReferenceToLaterSegment,
  MissingEndMarker,
  MissingPatternDictionary,
};

enum class Jbig2HuffmanCode : std::uint8_t {
  InvalidCode,
  InvalidTableSelection,
  MissingTables,
  UnexpectedOutOfBand,
  ConflictingCodes,
  PrefixLengthTooLarge,
};

enum class Jbig2RegionCode : std::uint8_t { InvalidCombinationOperator, InvalidDimension, InvalidMmrData, GrayValueTooLarge };

enum class Jbig2TemplateCode : std::uint8_t { InvalidTemplate, InvalidAdaptivePixel };

enum class Jbig2SymbolCode : std::uint8_t {
  NoSymbols,
  TooManyNewSymbols,
  SymbolIdOutOfRange,
  UnexpectedOutOfBand,
  InvalidSymbol,
  StripDeltaOverflow,
  TooManyInstances,
};

enum class Jbig2LimitCode : std::uint8_t {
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
  OutOfMemory,  // an allocation failed
};

struct Jbig2Error {
  Jbig2ErrorCategory category = Jbig2ErrorCategory::UnexpectedEnd;
  std::uint8_t code = 0;

  static constexpr Jbig2Error unexpected_end() { return {Jbig2ErrorCategory::UnexpectedEnd, 0}; }
  static constexpr Jbig2Error format(Jbig2FormatCode c) {
    return {Jbig2ErrorCategory::FormatError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error segment(Jbig2SegmentCode c) {
    return {Jbig2ErrorCategory::SegmentError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error huffman(Jbig2HuffmanCode c) {
    return {Jbig2ErrorCategory::HuffmanError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error region(Jbig2RegionCode c) {
    return {Jbig2ErrorCategory::RegionError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error templ(Jbig2TemplateCode c) {
    return {Jbig2ErrorCategory::TemplateError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error symbol(Jbig2SymbolCode c) {
    return {Jbig2ErrorCategory::SymbolError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error limit(Jbig2LimitCode c) {
    return {Jbig2ErrorCategory::LimitError, static_cast<std::uint8_t>(c)};
  }
  static constexpr Jbig2Error unsupported() { return {Jbig2ErrorCategory::Unsupported, 0}; }
  static constexpr Jbig2Error too_much_work() { return limit(Jbig2LimitCode::TooMuchWork); }

  bool is(Jbig2LimitCode c) const { return *this == limit(c); }
  bool is_work_exhausted() const { return is(Jbig2LimitCode::TooMuchWork); }

  // The fixed message of this category and code, with nothing added.
  std::string_view text() const;
  // The category's name as the test tools print it ("LimitError").
  std::string_view category_name() const;

  friend bool operator==(const Jbig2Error&, const Jbig2Error&) = default;
};

}  // namespace sarnitex::filters
