#pragma once
// Image samples to pixels: samples of 1 to 16 bits mapped through the
// Decode pairs and converted to 8-bit gray or sRGB. Three routes: an 8-bit
// route over the bytes themselves, a table of every pixel code converted
// once, and a route that converts every component. The sample routes work a
// batch of rows at a time, so no whole-image list of samples or floats is
// ever held.
#include <cstdint>
#include <optional>

#include "maldrin_interpret/image_xobject.hpp"

namespace sarnitex::maldrin_interpret {

IntervalList default_decode_array(const ColorSpace& space, float bits_per_component);
IntervalList inverted_decode_array(const ColorSpace& space, float bits_per_component);
// Same count and every bound equal as 32-bit floats.
bool decode_pairs_equal(const IntervalList& a, const IntervalList& b);

// The samples of the data read as the stream lays them out: 8-bit and
// 16-bit samples straight through the data, other depths row by row with
// every row starting on a byte.
class SampleReader {
 public:
  // Nothing for bpc 0 or above 16.
  static std::optional<SampleReader> create(support::ByteView data, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t components, std::uint8_t bpc);
  // The number of samples the layout gives.
  std::uint64_t count() const { return count_; }
  std::uint16_t at(std::uint64_t j) const;
  // Samples [first, first + out.size()) into `out`.
  void read(std::uint64_t first, std::span<std::uint16_t> out) const;

 private:
  support::ByteView data_;
  std::uint64_t count_ = 0;
  std::uint64_t row_samples_ = 0;
  std::uint64_t row_bytes_ = 0;
  std::uint8_t bpc_ = 8;
};

// The whole list (the helpers below are for small images and tests; the
// decoders read through SampleReader).
std::optional<std::vector<std::uint16_t>> unpack_samples(support::ByteView data, std::uint32_t width,
                                                         std::uint32_t height, const ColorSpace& space,
                                                         std::uint8_t bpc);
std::vector<float> samples_to_components(std::span<const std::uint16_t> samples, const ColorSpace& space,
                                         std::uint8_t bpc, const IntervalList& pairs);
// Cuts the buffer to width × height rows of pixels, or shortens the height
// and completes the last row with zero bytes; false when a side is zero.
bool fit_rows(support::Bytes& bytes, std::uint32_t width, std::uint32_t& height, std::uint32_t components);

// Transfer functions through one 256-entry table per channel.
struct TransferTables {
  std::array<std::array<std::uint8_t, 256>, 3> channel;
  static TransferTables from(const TransferFunction& transfer);
  void apply(std::span<std::uint8_t> rgb) const;
};

// An image that is not a mask as pixels with its mask attached; nothing
// when it cannot be decoded (or its mask's JBIG2 data was refused).
std::optional<DecodedImage> parse_image_xobject(const ImageXObject& image, const SizeHint& hint);

}  // namespace sarnitex::maldrin_interpret
