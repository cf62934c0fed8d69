#pragma once
// Stream decompression: the Filter chain of a stream (Flate, LZW, Brotli,
// ASCII85, ASCIIHex, RunLength), the TIFF and PNG row predictors, and an
// optional decode limit that no step may exceed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/object.hpp"

namespace sarnitex::corvane {

// What the reports pass as the decode limit of one stream.
inline constexpr std::size_t kReportDecodeLimit = 16 * 1024 * 1024;

std::expected<Bytes, CorvaneError> corvane_decompress_stream(const CorvaneStream& stream,
                                                             std::optional<std::size_t> limit);
std::expected<std::vector<std::string>, CorvaneError> corvane_stream_filters(const CorvaneStream& stream);
// `parms`: the stream's DecodeParms when it is a dictionary, else nullptr.
std::expected<Bytes, CorvaneError> corvane_apply_predictor(Bytes data, const CorvaneDictionary* parms);
std::expected<Bytes, CorvaneError> corvane_png_predictor_decode(ByteView data, std::size_t bytes_per_pixel,
                                                                std::size_t row_length);
// Undoes one PNG-filtered row in place; `previous` is as long as `current`.
void corvane_png_unfilter_row(std::uint8_t filter_type, std::size_t bytes_per_pixel, ByteView previous,
                              std::span<std::uint8_t> current);

std::expected<Bytes, CorvaneError> corvane_decompressed_content(const CorvaneStream& stream);
std::expected<Bytes, CorvaneError> corvane_decompressed_content_limited(const CorvaneStream& stream,
                                                                       std::size_t limit);
std::expected<void, CorvaneError> corvane_decompress_in_place(CorvaneStream& stream);
std::expected<void, CorvaneError> corvane_decompress_in_place_limited(CorvaneStream& stream, std::size_t limit);
void corvane_set_stream_content(CorvaneStream& stream, Bytes content);

}  // namespace sarnitex::corvane
