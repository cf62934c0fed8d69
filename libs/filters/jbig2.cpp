#include "filters/jbig2.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "support/numeric.hpp"

namespace sarnitex::filters {

using support::saturating_add;
using support::saturating_mul;
using support::saturating_sub;

std::string_view Jbig2Error::message() const {
  switch (detail_) {
    case Detail::UnsupportedFeature: return "unsupported feature";
    case Detail::UnexpectedEndOfInput: return "unexpected end of input";
    case Detail::InvalidFileHeader: return "invalid JBIG2 file header";
    case Detail::ReservedBitsNonZero: return "reserved bits must be zero";
    case Detail::MissingPageInformation: return "missing page information segment";
    case Detail::PageHeightUnknown: return "page height unknown with no stripe segments";
    case Detail::ZeroPageSize: return "page has zero width or height";
    case Detail::TooMuchWork: return "a stream asks for too much decoding work";
    case Detail::BitmapTooLarge: return "a bitmap is larger than the decoder holds";
  }
  return "unsupported feature";
}

std::expected<Jbig2Parsed, Jbig2Error> RefusingJbig2Decoder::parse(ByteView, std::optional<ByteView>) const {
  return std::unexpected(Jbig2Error::unsupported_feature());
}

std::expected<Jbig2Bitmap, Jbig2Error> RefusingJbig2Decoder::decode_page(const Jbig2Parsed&, std::uint64_t&) const {
  return std::unexpected(Jbig2Error::unsupported_feature());
}

namespace {

std::mutex g_decoder_mutex;
std::shared_ptr<const Jbig2Decoder>& current_decoder() {
  static std::shared_ptr<const Jbig2Decoder> decoder = std::make_shared<RefusingJbig2Decoder>();
  return decoder;
}

constexpr std::string_view kFilterName = "JBIG2Decode";

}  // namespace

std::shared_ptr<const Jbig2Decoder> jbig2_decoder() {
  std::lock_guard lock(g_decoder_mutex);
  return current_decoder();
}

std::shared_ptr<const Jbig2Decoder> set_jbig2_decoder(std::shared_ptr<const Jbig2Decoder> decoder) {
  if (!decoder) decoder = std::make_shared<RefusingJbig2Decoder>();
  std::lock_guard lock(g_decoder_mutex);
  std::swap(current_decoder(), decoder);
  return decoder;
}

std::expected<Bytes, FilterError> decode_jbig2_page(ByteView data, std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget) {
  const auto decoder = jbig2_decoder();
  return decode_jbig2_page(*decoder, data, globals, width, height, limit, budget);
}

std::expected<Bytes, FilterError> decode_jbig2_page(const Jbig2Decoder& decoder, ByteView data,
                                                    std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget) {
  if (height == 0) return Bytes{};
  if (budget == 0) return std::unexpected(FilterError::budget_exhausted());
  const std::uint64_t input = saturating_add<std::uint64_t>(data.size(), globals ? globals->size() : 0);
  const std::uint64_t input_charge = saturating_mul<std::uint64_t>(4, input);
  if (budget < input_charge) {
    budget = 0;
    return std::unexpected(FilterError::budget_exhausted());
  }
  budget -= input_charge;

  auto parsed = decoder.parse(data, globals);
  if (!parsed) return std::unexpected(FilterError::corrupt(kFilterName, std::string(parsed.error().message())));
  if (parsed->width != width || parsed->height != height)
    return std::unexpected(FilterError::corrupt(
        kFilterName, fmt::format("a page of {} \u00D7 {} pixels for an image of {} \u00D7 {}", parsed->width,
                                 parsed->height, width, height)));
  if (std::uint64_t{width} * height > (1ull << 28))
    return std::unexpected(
        FilterError::unsupported(fmt::format("JBIG2 pages of {} \u00D7 {} pixels", parsed->width, parsed->height)));
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  if (row_bytes * height > limit) return std::unexpected(FilterError::limit_exceeded(limit));

  const std::uint64_t decode_charge = saturating_add<std::uint64_t>(
      saturating_mul<std::uint64_t>(std::uint64_t{parsed->width} + 4, parsed->height), parsed->segment_count);
  if (budget < decode_charge) {
    budget = 0;
    return std::unexpected(FilterError::budget_exhausted());
  }
  budget -= decode_charge;
  const std::uint64_t before = budget;
  const std::uint64_t given = std::min(budget, kJbig2MaxAllowance);
  std::uint64_t allowance = given;
  auto page = decoder.decode_page(*parsed, allowance);
  budget = saturating_sub(budget, saturating_sub(given, std::min(allowance, given)));
  if (!page) {
    if (before < kJbig2MaxAllowance && page.error().is_work_exhausted()) budget = 0;
    if (budget == 0) return std::unexpected(FilterError::budget_exhausted());
    return std::unexpected(FilterError::corrupt(kFilterName, std::string(page.error().message())));
  }

  // Rows of the page, inverted (PDF rows hold 1 for white).
  const Jbig2Bitmap& bm = *page;
  Bytes out;
  out.reserve(static_cast<std::size_t>(row_bytes * height));
  Bytes row(static_cast<std::size_t>(row_bytes), 0);
  const std::size_t rows = bm.stride ? bm.words.size() / bm.stride : 0;
  const std::size_t used_bytes = (std::size_t{bm.width} + 7) / 8;
  std::uint32_t emitted = 0;
  for (std::size_t r = 0; r < rows && emitted < height; ++r) {
    std::fill(row.begin(), row.end(), 0);
    const std::uint32_t* words = bm.words.data() + r * bm.stride;
    const std::size_t available = std::min(used_bytes, bm.stride * 4);
    for (std::size_t b = 0; b < available; ++b) {
      const std::uint64_t pos = std::uint64_t{b} * 8;
      if (pos >= width) break;
      const auto byte = static_cast<std::uint8_t>(words[b / 4] >> (24 - 8 * (b % 4)));
      std::uint8_t white = static_cast<std::uint8_t>(~byte);
      if (pos + 8 > width) white &= static_cast<std::uint8_t>(0xFF << (8 - (width - pos)));
      row[b] = white;
    }
    out.insert(out.end(), row.begin(), row.end());
    ++emitted;
  }
  return out;
}

}  // namespace sarnitex::filters
