#pragma once
// Stream decompression: the Filter chain of a stream (Flate, LZW, Brotli,
// ASCII85, ASCIIHex, RunLength), the TIFF and PNG row predictors, and an
// optional decode limit that no step may exceed.
#include <atomic>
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

// Bytes that several operations of one read share (decoded output, copied
// stream data). Safe to draw on from several threads.
class CorvaneByteBudget {
 public:
  explicit CorvaneByteBudget(std::uint64_t bytes) : initial_(bytes), remaining_(bytes) {}
  std::uint64_t remaining() const { return remaining_.load(std::memory_order_relaxed); }
  std::uint64_t spent() const { return initial_ - remaining(); }
  // Takes n bytes, or nothing and false when fewer are left.
  bool draw(std::uint64_t n);
  // Takes up to n bytes (what work that failed has used up).
  void charge(std::uint64_t n);
  // Every byte the decodes drawing on this budget produced, drawn or not.
  std::uint64_t produced() const { return produced_.load(std::memory_order_relaxed); }
  void record(std::uint64_t n) { produced_.fetch_add(n, std::memory_order_relaxed); }

 private:
  const std::uint64_t initial_;
  std::atomic<std::uint64_t> remaining_;
  std::atomic<std::uint64_t> produced_{0};
};

struct CorvaneDecodeOptions {
  // A step whose output is longer fails.
  std::optional<std::size_t> limit{};
  // The decoded bytes wanted at most: the last step stops producing once it
  // has enough for them, and the result is cut there.
  std::optional<std::size_t> keep{};
  // Every step's output is drawn from it; a step needing more than is left
  // fails as over the limit, and what it produced stays spent.
  CorvaneByteBudget* budget = nullptr;
};

std::expected<Bytes, CorvaneError> corvane_decode_stream(const CorvaneStream& stream,
                                                         const CorvaneDecodeOptions& options);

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
