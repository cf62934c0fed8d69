#include "maldrin_jbig2/decoder.hpp"

#include <new>

#include "maldrin_jbig2/page.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::saturating_add;
using support::saturating_mul;

// The parsed stream behind the stream filters' opaque handle.
class ParsedSegments final : public filters::Jbig2Segments {
 public:
  explicit ParsedSegments(ParsedStream parsed) : parsed(std::move(parsed)) {}
  ParsedStream parsed;
};

class Decoder final : public filters::Jbig2Decoder {
 public:
  std::expected<filters::Jbig2Parsed, Jbig2Error> parse(support::ByteView data,
                                                        std::optional<support::ByteView> globals) const override {
    auto parsed = jbig2_parse(data, globals);
    if (!parsed) return std::unexpected(parsed.error());
    try {
      filters::Jbig2Parsed out;
      out.segment_count = parsed->segments.size();
      out.has_stripes = parsed->has_end_of_stripe;
      out.stripe_height = parsed->stripe_height;
      out.width = parsed->page_width;
      out.height = parsed->page_height;
      out.segments = std::make_shared<const ParsedSegments>(std::move(*parsed));
      return out;
    } catch (const std::bad_alloc&) {
      return std::unexpected(Jbig2Error::limit(LimitCode::OutOfMemory));
    }
  }

  std::expected<void, Jbig2Error> decode_to_sink(const filters::Jbig2Parsed& parsed, filters::PixelSink& sink,
                                                 std::uint64_t& budget) const override {
    const auto* segments = dynamic_cast<const ParsedSegments*>(parsed.segments.get());
    if (segments == nullptr) return std::unexpected(Jbig2Error::unsupported());
    return jbig2_decode_to_sink(segments->parsed, sink, budget);
  }
};

}  // namespace

std::expected<void, Jbig2Error> jbig2_decode_to_sink(const ParsedStream& parsed, filters::PixelSink& sink,
                                                     std::uint64_t& budget) {
  const std::uint64_t cost =
      saturating_add<std::uint64_t>(saturating_mul<std::uint64_t>(parsed.page_height, std::uint64_t{parsed.page_width} + 4),
                                    parsed.segments.size());
  DecoderState state;
  auto decoded = filters::decode_with_grant(cost, budget, [&](std::uint64_t& grant) -> std::expected<void, Jbig2Error> {
    try {
      return jbig2_decode_page(parsed.segments, parsed.has_end_of_stripe, parsed.stripe_height, state, grant);
    } catch (const std::bad_alloc&) {
      return std::unexpected(Jbig2Error::limit(LimitCode::OutOfMemory));
    }
  });
  if (!decoded) return decoded;

  const Bitmap& page = *state.page;
  const auto words = page.words();
  const std::size_t stride = page.stride();
  for (std::uint32_t y = 0; y < page.height(); ++y)
    sink.push_row(words.subspan(std::size_t{y} * stride, stride), page.width());
  return {};
}

std::shared_ptr<const filters::Jbig2Decoder> make_jbig2_decoder() { return std::make_shared<const Decoder>(); }

void install_jbig2_decoder() { filters::set_jbig2_decoder(make_jbig2_decoder()); }

}  // namespace sarnitex::maldrin_jbig2
