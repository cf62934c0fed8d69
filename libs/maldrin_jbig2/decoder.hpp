#pragma once
// The decoder's entry points for its callers: parse, then decode the page
// into a pixel sink under a work budget; and installing the decoder as the
// one the stream filters and the renderer use.
#include <cstdint>
#include <expected>
#include <memory>

#include "filters/jbig2.hpp"
#include "filters/pixel_sink.hpp"
#include "maldrin_jbig2/segment.hpp"

namespace sarnitex::maldrin_jbig2 {

inline constexpr std::uint64_t kMaxPageGrant = std::uint64_t{1} << 30;

// Charges page height × (page width + 4) + the segment count to `budget`,
// decodes the page under a grant of at most 2^30 units, settles the budget
// and, on success only, streams the page into `sink` row by row.
std::expected<void, Jbig2Error> jbig2_decode_to_sink(const ParsedStream& parsed, filters::PixelSink& sink,
                                                     std::uint64_t& budget);

// This decoder behind the stream filters' interface.
std::shared_ptr<const filters::Jbig2Decoder> make_jbig2_decoder();
// Makes it the process-wide decoder (a static initialiser would be dropped
// by the linker, so programs call this from main).
void install_jbig2_decoder();

}  // namespace sarnitex::maldrin_jbig2
