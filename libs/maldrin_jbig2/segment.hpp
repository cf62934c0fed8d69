#pragma once
// JBIG2 data as segments: the embedded form of a PDF image (page data plus
// optional global data, sequential, no file header) and the standalone file
// (sequential or random-access). Segment data is never copied: each segment
// borrows a range of the caller's input, which must outlive the parse result.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "maldrin_jbig2/reader.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// The segment types the decoder accepts, in their internal order.
enum class SegmentType : std::uint8_t {
  SymbolDictionary,
  IntermediateTextRegion,
  ImmediateTextRegion,
  ImmediateLosslessTextRegion,
  PatternDictionary,
  IntermediateHalftoneRegion,
  ImmediateHalftoneRegion,
  ImmediateLosslessHalftoneRegion,
  IntermediateGenericRegion,
  ImmediateGenericRegion,
  ImmediateLosslessGenericRegion,
  IntermediateGenericRefinementRegion,
  ImmediateGenericRefinementRegion,
  ImmediateLosslessGenericRefinementRegion,
  PageInformation,
  EndOfPage,
  EndOfStripe,
  EndOfFile,
  Profiles,
  Tables,
  ColourPalette,
  Extension,
};

// The type number written in a segment header (0 to 63), or nothing for the
// unknown and reserved numbers.
std::optional<SegmentType> segment_type_from_number(std::uint8_t number);
std::uint8_t segment_type_number(SegmentType type);

struct SegmentHeader {
  std::vector<std::uint32_t> referred_to_segments;
  std::optional<std::uint32_t> data_length;  // nothing for the unknown length
  std::uint32_t segment_number = 0;
  std::uint32_t page_association = 0;
  SegmentType segment_type = SegmentType::PageInformation;
};

struct Segment {
  SegmentHeader header;
  support::ByteView data;
};

// Counts over one parse, global data and page data together.
struct StreamCounters {
  std::uint64_t segments = 0;
  std::uint64_t references = 0;
};

inline constexpr std::uint64_t kMaxSegments = 1048576;
inline constexpr std::uint64_t kMaxReferences = 4194304;
inline constexpr std::uint32_t kMaxReferredToCount = 65535;

struct ParsedStream {
  std::vector<Segment> segments;  // ascending segment number, globals first among equals
  bool has_end_of_stripe = false;
  std::uint32_t stripe_height = 0;
  std::uint32_t page_width = 0;
  std::uint32_t page_height = 0;  // an unknown height replaced by the stripe height
};

// The region segment information field that begins every region segment.
struct RegionSegmentInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  CombinationOperator combination_operator = CombinationOperator::Or;
  bool colour_extension = false;
};

inline constexpr std::uint32_t kUnknownPageHeight = 0xFFFFFFFF;

struct PageInformation {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // kUnknownPageHeight for a striped page of unknown height
  std::optional<std::uint32_t> x_resolution;
  std::optional<std::uint32_t> y_resolution;
  bool eventually_lossless = false;
  bool might_contain_refinements = false;
  std::uint8_t default_pixel_value = 0;
  CombinationOperator default_combination_operator = CombinationOperator::Or;
  bool requires_auxiliary_buffers = false;
  bool combination_operator_overridden = false;
  bool colour_extension = false;
  bool striped = false;
  std::uint16_t maximum_stripe_size = 0;
};

// Splits `data` (and `globals`, read first) into segments, sorts them and
// finds the page size.
std::expected<ParsedStream, Jbig2Error> jbig2_parse(support::ByteView data,
                                                    std::optional<support::ByteView> globals);

std::expected<void, Jbig2Error> read_segments_sequential(Reader& reader, std::vector<Segment>& segments,
                                                         StreamCounters& counters);
std::expected<void, Jbig2Error> read_segments_random_access(Reader& reader, std::vector<Segment>& segments,
                                                            StreamCounters& counters);
std::expected<SegmentHeader, Jbig2Error> read_segment_header(Reader& reader);
std::expected<support::ByteView, Jbig2Error> read_segment_data(Reader& reader, const SegmentHeader& header);
std::expected<RegionSegmentInfo, Jbig2Error> read_region_segment_info(Reader& reader);
std::expected<PageInformation, Jbig2Error> read_page_information(Reader& reader);

}  // namespace sarnitex::maldrin_jbig2
