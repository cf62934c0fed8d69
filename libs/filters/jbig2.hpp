#pragma once
// JBIG2Decode: the page of an embedded JBIG2 stream (with its globals)
// turned into the 1-bit sample rows of a PDF image, under the output limit
// and the operation's budget. Segment parsing and region decoding belong to
// a JBIG2 decoder behind the interface below; until the real one is
// installed, the default decoder refuses every stream.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "filters/filter.hpp"
#include "filters/jbig2_error.hpp"
#include "filters/pixel_sink.hpp"

namespace sarnitex::filters {

// The decoder's parsed segments; only the decoder looks inside.
class Jbig2Segments {
 public:
  virtual ~Jbig2Segments() = default;
};

struct Jbig2Parsed {
  std::shared_ptr<const Jbig2Segments> segments;
  std::size_t segment_count = 0;
  bool has_stripes = false;         // end-of-stripe segments are present
  std::uint32_t stripe_height = 0;  // their largest end row + 1
  std::uint32_t width = 0;          // from the page information segment
  std::uint32_t height = 0;         // an unknown height already replaced by the stripe height
};

class Jbig2Decoder {
 public:
  virtual ~Jbig2Decoder() = default;
  // Reads the globals' segments (as an embedded stream), then the data's
  // (a JBIG2 file when it starts with the file ID, else an embedded stream).
  virtual std::expected<Jbig2Parsed, Jbig2Error> parse(ByteView data, std::optional<ByteView> globals) const = 0;
  // Charges the page to `budget`, decodes it under a grant of at most
  // kJbig2MaxAllowance units, settles the budget and, on success only, hands
  // the sink exactly `height` rows of `width` pixels (1 = black). The data
  // and globals given to `parse` must still be alive.
  virtual std::expected<void, Jbig2Error> decode_to_sink(const Jbig2Parsed& parsed, PixelSink& sink,
                                                         std::uint64_t& budget) const = 0;
};

// The default: refuses every stream with "unsupported feature".
class RefusingJbig2Decoder final : public Jbig2Decoder {
 public:
  std::expected<Jbig2Parsed, Jbig2Error> parse(ByteView, std::optional<ByteView>) const override;
  std::expected<void, Jbig2Error> decode_to_sink(const Jbig2Parsed&, PixelSink&, std::uint64_t&) const override;
};

// The process-wide decoder, and installing another (returns the old one).
std::shared_ptr<const Jbig2Decoder> jbig2_decoder();
std::shared_ptr<const Jbig2Decoder> set_jbig2_decoder(std::shared_ptr<const Jbig2Decoder> decoder);

// The decoder's work grant per page is at most this.
inline constexpr std::uint64_t kJbig2MaxAllowance = 1ull << 30;

// The budget steps of a page decode: charge `cost` to `budget` (too little
// leaves it 0 and fails with too much work), run `decode` with a grant of
// what is left but at most kJbig2MaxAllowance, then take off what it used.
// When the grant was the whole budget and the decode ran out of work, the
// budget ends at 0.
template <class Decode>
std::expected<void, Jbig2Error> decode_with_grant(std::uint64_t cost, std::uint64_t& budget, Decode&& decode) {
  if (budget < cost) {
    budget = 0;
    return std::unexpected(Jbig2Error::too_much_work());
  }
  budget -= cost;
  const std::uint64_t granted = budget < kJbig2MaxAllowance ? budget : kJbig2MaxAllowance;
  std::uint64_t grant = granted;
  std::expected<void, Jbig2Error> result = decode(grant);
  const std::uint64_t used = granted - (grant < granted ? grant : granted);
  if (!result && result.error().is_work_exhausted() && budget < kJbig2MaxAllowance)
    budget = 0;
  else
    budget -= used;
  return result;
}

// The page's PDF sample rows: ceil(width / 8) bytes per row, 1 white,
// 0 black, pad bits 0. `budget` is the operation's counter, updated in place.
std::expected<Bytes, FilterError> decode_jbig2_page(ByteView data, std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget);
std::expected<Bytes, FilterError> decode_jbig2_page(const Jbig2Decoder& decoder, ByteView data,
                                                    std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget);

}  // namespace sarnitex::filters
