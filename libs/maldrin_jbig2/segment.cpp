#include "maldrin_jbig2/segment.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "support/numeric.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::ByteView;

// Type numbers in the order of `SegmentType`.
constexpr std::array<std::uint8_t, 22> kTypeNumbers{0,  4,  6,  7,  16, 20, 22, 23, 36, 38, 39,
                                                    40, 42, 43, 48, 49, 50, 51, 52, 53, 54, 62};

constexpr std::array<std::int8_t, 64> make_type_lookup() {
  std::array<std::int8_t, 64> lookup{};
  for (auto& l : lookup) l = -1;
  for (std::size_t i = 0; i < kTypeNumbers.size(); ++i) lookup[kTypeNumbers[i]] = static_cast<std::int8_t>(i);
  return lookup;
}
constexpr std::array<std::int8_t, 64> kTypeLookup = make_type_lookup();

constexpr std::array<std::uint8_t, 8> kFileId{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

std::expected<void, Jbig2Error> count_segment(StreamCounters& counters, const SegmentHeader& header) {
  counters.segments = support::saturating_add<std::uint64_t>(counters.segments, 1);
  counters.references =
      support::saturating_add<std::uint64_t>(counters.references, header.referred_to_segments.size());
  if (counters.segments > kMaxSegments || counters.references > kMaxReferences)
    return std::unexpected(Jbig2Error::limit(LimitCode::TooManySegments));
  return {};
}

std::uint32_t be32(ByteView data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

std::expected<ParsedStream, Jbig2Error> parse(ByteView data, std::optional<ByteView> globals) {
  ParsedStream parsed;
  StreamCounters counters;
  if (globals) {
    Reader reader(*globals);
    if (auto ok = read_segments_sequential(reader, parsed.segments, counters); !ok)
      return std::unexpected(ok.error());
  }

  if (data.size() >= kFileId.size() && std::equal(kFileId.begin(), kFileId.end(), data.begin())) {
    if (data.size() == kFileId.size()) return std::unexpected(Jbig2Error::unexpected_end());
    const std::uint8_t flags = data[8];
    if (flags > 15) return std::unexpected(Jbig2Error::format(FormatCode::ReservedBits));
    const bool sequential = (flags & 1) != 0;
    std::size_t start = 9;
    if ((flags & 2) == 0) {
      // The number of pages is stored, and not used.
      if (data.size() < 13) return std::unexpected(Jbig2Error::unexpected_end());
      start = 13;
    }
    Reader reader(data);
    reader.seek_byte(start);
    auto ok = sequential ? read_segments_sequential(reader, parsed.segments, counters)
                         : read_segments_random_access(reader, parsed.segments, counters);
    if (!ok) return std::unexpected(ok.error());
  } else {
    Reader reader(data);
    if (auto ok = read_segments_sequential(reader, parsed.segments, counters); !ok)
      return std::unexpected(ok.error());
  }

  std::ranges::stable_sort(parsed.segments, {}, [](const Segment& s) { return s.header.segment_number; });

  for (const Segment& s : parsed.segments) {
    if (s.header.segment_type != SegmentType::EndOfStripe || s.data.size() != 4) continue;
    const std::uint32_t row = be32(s.data, 0);
    if (row == 0xFFFFFFFF) continue;
    parsed.stripe_height = std::max(parsed.stripe_height, row + 1);
    parsed.has_end_of_stripe = true;
  }

  const auto info_segment = std::ranges::find(parsed.segments, SegmentType::PageInformation,
                                              [](const Segment& s) { return s.header.segment_type; });
  if (info_segment == parsed.segments.end())
    return std::unexpected(Jbig2Error::format(FormatCode::MissingPageInformation));
  Reader info_reader(info_segment->data);
  auto info = read_page_information(info_reader);
  if (!info) return std::unexpected(info.error());
  std::uint32_t height = info->height;
  if (height == kUnknownPageHeight) {
    if (!parsed.has_end_of_stripe) return std::unexpected(Jbig2Error::format(FormatCode::UnknownPageHeight));
    height = parsed.stripe_height;
  }
  if (info->width == 0 || height == 0) return std::unexpected(Jbig2Error::format(FormatCode::EmptyPage));
  if (auto ok = check_bitmap_size(info->width, height); !ok) return std::unexpected(ok.error());
  parsed.page_width = info->width;
  parsed.page_height = height;
  return parsed;
}

}  // namespace

std::optional<SegmentType> segment_type_from_number(std::uint8_t number) {
  if (number >= kTypeLookup.size() || kTypeLookup[number] < 0) return std::nullopt;
  return static_cast<SegmentType>(kTypeLookup[number]);
}

std::uint8_t segment_type_number(SegmentType type) { return kTypeNumbers[static_cast<std::size_t>(type)]; }

std::expected<ParsedStream, Jbig2Error> jbig2_parse(ByteView data, std::optional<ByteView> globals) {
  try {
    return parse(data, globals);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Jbig2Error::limit(LimitCode::OutOfMemory));
  }
}

std::expected<void, Jbig2Error> read_segments_sequential(Reader& reader, std::vector<Segment>& segments,
                                                         StreamCounters& counters) {
  while (reader.bytes_left() != 0) {
    auto header = read_segment_header(reader);
    if (!header) return std::unexpected(header.error());
    auto data = read_segment_data(reader, *header);
    if (!data) return std::unexpected(data.error());
    if (auto ok = count_segment(counters, *header); !ok) return std::unexpected(ok.error());
    const bool end = header->segment_type == SegmentType::EndOfFile;
    segments.push_back(Segment{std::move(*header), *data});
    if (end) break;
  }
  return {};
}

std::expected<void, Jbig2Error> read_segments_random_access(Reader& reader, std::vector<Segment>& segments,
                                                            StreamCounters& counters) {
  std::vector<SegmentHeader> headers;
  while (reader.bytes_left() != 0) {
    auto header = read_segment_header(reader);
    if (!header) return std::unexpected(header.error());
    if (auto ok = count_segment(counters, *header); !ok) return std::unexpected(ok.error());
    const bool end = header->segment_type == SegmentType::EndOfFile;
    headers.push_back(std::move(*header));
    if (end) break;
  }
  segments.reserve(segments.size() + headers.size());
  for (SegmentHeader& header : headers) {
    auto data = read_segment_data(reader, header);
    if (!data) return std::unexpected(data.error());
    segments.push_back(Segment{std::move(header), *data});
  }
  return {};
}

std::expected<SegmentHeader, Jbig2Error> read_segment_header(Reader& reader) {
  SegmentHeader header;
  auto number = reader.read_u32();
  if (!number) return std::unexpected(number.error());
  header.segment_number = *number;

  auto flags = reader.read_u8();
  if (!flags) return std::unexpected(flags.error());
  const auto type = segment_type_from_number(*flags & 0x3F);
  if (!type) return std::unexpected(Jbig2Error::segment(SegmentCode::UnknownSegmentType));
  header.segment_type = *type;
  const bool long_page_association = (*flags & 0x40) != 0;

  auto count_byte = reader.read_u8();
  if (!count_byte) return std::unexpected(count_byte.error());
  std::uint32_t count = *count_byte >> 5;
  if (count == 5 || count == 6) return std::unexpected(Jbig2Error::segment(SegmentCode::InvalidReferredToCount));
  if (count == 7) {
    auto rest = reader.read_bytes(3);
    if (!rest) return std::unexpected(rest.error());
    count = (std::uint32_t{*count_byte & 0x1Fu} << 24) | (std::uint32_t{(*rest)[0]} << 16) |
            (std::uint32_t{(*rest)[1]} << 8) | (*rest)[2];
    if (count > kMaxReferredToCount)
      return std::unexpected(Jbig2Error::segment(SegmentCode::InvalidReferredToCount));
    // One retention bit for this segment and one per referred-to segment.
    if (auto skipped = reader.read_bytes((std::size_t{count} + 8) / 8); !skipped)
      return std::unexpected(skipped.error());
  }

  const std::size_t width = header.segment_number <= 256 ? 1 : header.segment_number <= 65536 ? 2 : 4;
  header.referred_to_segments.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto bytes = reader.read_bytes(width);
    if (!bytes) return std::unexpected(bytes.error());
    std::uint32_t referred = 0;
    for (std::uint8_t b : *bytes) referred = (referred << 8) | b;
    if (referred >= header.segment_number)
      return std::unexpected(Jbig2Error::segment(SegmentCode::ReferenceToLaterSegment));
    header.referred_to_segments.push_back(referred);
  }

  if (long_page_association) {
    auto page = reader.read_u32();
    if (!page) return std::unexpected(page.error());
    header.page_association = *page;
  } else {
    auto page = reader.read_u8();
    if (!page) return std::unexpected(page.error());
    header.page_association = *page;
  }

  auto length = reader.read_u32();
  if (!length) return std::unexpected(length.error());
  if (*length != 0xFFFFFFFF) header.data_length = *length;
  return header;
}

std::expected<ByteView, Jbig2Error> read_segment_data(Reader& reader, const SegmentHeader& header) {
  if (header.data_length) return reader.read_bytes(*header.data_length);

  // Unknown length: the data of an immediate generic region, which ends in
  // an end marker and a four-byte row count.
  reader.align();
  const ByteView input = reader.data();
  const std::size_t s = reader.byte_position();
  if (input.size() - s < 18) return std::unexpected(Jbig2Error::unexpected_end());
  const bool mmr = (input[s + 17] & 1) != 0;
  const std::uint8_t first = mmr ? 0x00 : 0xFF;
  const std::uint8_t second = mmr ? 0x00 : 0xAC;
  for (std::size_t p = s + 18; p + 6 <= input.size(); ++p) {
    if (input[p] != first || input[p + 1] != second) continue;
    const std::size_t length = p + 6 - s;
    reader.seek_byte(s + length);
    return input.subspan(s, length);
  }
  return std::unexpected(Jbig2Error::segment(SegmentCode::MissingEndMarker));
}

std::expected<RegionSegmentInfo, Jbig2Error> read_region_segment_info(Reader& reader) {
  auto bytes = reader.read_bytes(17);
  if (!bytes) return std::unexpected(bytes.error());
  RegionSegmentInfo info;
  info.width = be32(*bytes, 0);
  info.height = be32(*bytes, 4);
  info.x = be32(*bytes, 8);
  info.y = be32(*bytes, 12);
  const std::uint8_t flags = (*bytes)[16];
  if ((flags & 0x07) > 4 || (flags & 0xF0) != 0)
    return std::unexpected(Jbig2Error::region(RegionCode::InvalidCombinationOperator));
  info.combination_operator = static_cast<CombinationOperator>(flags & 0x07);
  info.colour_extension = (flags & 0x08) != 0;
  return info;
}

std::expected<PageInformation, Jbig2Error> read_page_information(Reader& reader) {
  auto bytes = reader.read_bytes(19);
  if (!bytes) return std::unexpected(bytes.error());
  const ByteView b = *bytes;
  PageInformation info;
  info.width = be32(b, 0);
  info.height = be32(b, 4);
  if (const std::uint32_t x = be32(b, 8); x != 0) info.x_resolution = x;
  if (const std::uint32_t y = be32(b, 12); y != 0) info.y_resolution = y;
  const std::uint8_t flags = b[16];
  info.eventually_lossless = (flags & 0x01) != 0;
  info.might_contain_refinements = (flags & 0x02) != 0;
  info.default_pixel_value = (flags >> 2) & 1;
  info.default_combination_operator = static_cast<CombinationOperator>((flags >> 3) & 3);
  info.requires_auxiliary_buffers = (flags & 0x20) != 0;
  info.combination_operator_overridden = (flags & 0x40) != 0;
  info.colour_extension = (flags & 0x80) != 0;
  const std::uint16_t striping = static_cast<std::uint16_t>((std::uint16_t{b[17]} << 8) | b[18]);
  info.striped = (striping & 0x8000) != 0;
  info.maximum_stripe_size = striping & 0x7FFF;
  return info;
}

}  // namespace sarnitex::maldrin_jbig2
