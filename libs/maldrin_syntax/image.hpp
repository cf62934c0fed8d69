#pragma once
// The image filters of the renderer syntax layer: CCITTFax and JBIG2
// (bilevel), DCT (JPEG through libjpeg-turbo) and JPX (JPEG 2000 through
// OpenJPEG). Each turns encoded data into pixel samples and says what the
// samples are; every failure is one failure of the chain (kind 0).
#include <cstdint>
#include <optional>

#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/filter.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

struct ImageFilterOutput {
  support::Bytes bytes;
  DecodedImageInfo info;
};

// One image filter (CcittFax, Jbig2, Dct or Jpx) over the current bytes,
// with the filter's decode parameters (possibly empty) and the output
// limit the chain computed.
std::optional<ImageFilterOutput> maldrin_image_filter(SyntaxFilter kind, support::ByteView in,
                                                      const SyntaxDict& params, const ImageDecodeParams& image,
                                                      std::uint64_t limit);

std::optional<ImageFilterOutput> maldrin_ccitt_filter(support::ByteView in, const SyntaxDict& params,
                                                      const ImageDecodeParams& image, std::uint64_t limit);
std::optional<ImageFilterOutput> maldrin_jbig2_filter(support::ByteView in, const SyntaxDict& params,
                                                      const ImageDecodeParams& image);
std::optional<ImageFilterOutput> maldrin_dct_filter(support::ByteView in, const SyntaxDict& params,
                                                    const ImageDecodeParams& image, std::uint64_t limit);
std::optional<ImageFilterOutput> maldrin_jpx_filter(support::ByteView in, const SyntaxDict& params,
                                                    const ImageDecodeParams& image, std::uint64_t limit);

// Rows of 8-bit samples to n-bit samples (n from 1 to 32), most
// significant bit first, each row padded to a whole byte; only whole input
// rows are converted. Nothing for bad arguments.
std::optional<support::Bytes> maldrin_rescale_samples(support::ByteView rows, std::uint8_t bits,
                                                      std::uint32_t components, std::uint32_t width,
                                                      std::uint32_t height);

// The calling thread's JBIG2 work budget (work units; all ones when the
// content interpreter has not set one) and the class of the last JBIG2
// refusal: 0 other failure, 1 a size or count limit of the decoder, 2 the
// work budget.
std::uint64_t& jbig2_work_budget();
std::uint8_t& jbig2_refusal_class();

// The libjpeg-turbo decoder accepts at most this many pixels per side
// (a frame of 65,501 to 65,535 pixels is refused by it).
inline constexpr std::uint32_t kJpegMaxSide = 65500;

}  // namespace sarnitex::maldrin_syntax
