#pragma once
// The stream filter chain of the renderer syntax layer: the decryption
// stage, the filter list a stream declares, and the filters run one after
// the other under a byte limit. The general filters (ASCIIHex, ASCII85,
// LZW, Flate, RunLength) are here; the image filters are in image.hpp.
// Everything is tolerant: malformed data gives shorter output or a failure
// value with a one-byte kind, never anything worse.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/predictor.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

class SyntaxStream;

// The filter kinds; the value is the kind's number.
enum class SyntaxFilter : std::uint8_t {
  AsciiHex = 0,
  Ascii85 = 1,
  Lzw = 2,
  Flate = 3,
  RunLength = 4,
  CcittFax = 5,
  Jbig2 = 6,
  Dct = 7,
  Jpx = 8,
  Crypt = 9,
};

// A name (escapes already decoded) as a filter kind: the full name or its
// abbreviation; any other name is none.
std::optional<SyntaxFilter> maldrin_filter_kind(support::ByteView name);

struct SyntaxFilterEntry {
  SyntaxFilter kind = SyntaxFilter::AsciiHex;
  SyntaxDict params;  // empty when the filter has no parameter dictionary
};

// The filters of one stream in declaration order; the first two are kept
// without allocation.
class SyntaxFilterList {
 public:
  void push_back(SyntaxFilterEntry e);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const SyntaxFilterEntry& operator[](std::size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }

 private:
  static constexpr std::size_t kInline = 2;
  SyntaxFilterEntry inline_[kInline];
  std::vector<SyntaxFilterEntry> spill_;
  std::size_t size_ = 0;
};

// "F" or "Filter" (a name, or an array of names) with "DP" or "DecodeParms".
SyntaxFilterList maldrin_read_filter_list(const SyntaxDict& stream_dict);

// Bytes that are either a view of data that outlives them (the file) or
// owned.
class SyntaxStreamData {
 public:
  SyntaxStreamData() : value_(support::ByteView{}) {}
  explicit SyntaxStreamData(support::ByteView borrowed) : value_(borrowed) {}
  explicit SyntaxStreamData(support::Bytes owned) : value_(std::move(owned)) {}

  bool is_borrowed() const { return std::holds_alternative<support::ByteView>(value_); }
  support::ByteView view() const {
    if (const auto* v = std::get_if<support::ByteView>(&value_)) return *v;
    return std::get<support::Bytes>(value_);
  }
  std::size_t size() const { return view().size(); }
  // Owned bytes: moved out, or copied from a view.
  support::Bytes take() &&;

 private:
  std::variant<support::ByteView, support::Bytes> value_;
};

// What an image decode is given by its caller; all zero or absent for
// non-image uses.
struct ImageDecodeParams {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint8_t> bits_per_component;
  std::optional<std::uint8_t> components;
  bool one_bit_output = false;
};

struct DecodedColor {
  enum Kind : std::uint8_t { Gray, Rgb, Cmyk, Components };
  Kind kind = Gray;
  std::uint8_t count = 0;  // Components only
  bool operator==(const DecodedColor&) const = default;
};

struct DecodedImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<DecodedColor> color;
  std::uint8_t bits_per_component = 8;
  std::optional<support::Bytes> alpha;
};

struct DecodedStream {
  SyntaxStreamData bytes;
  std::optional<DecodedImageInfo> image;
};

// 1: malformed ASCIIHex, ASCII85, LZW or RunLength data, or a predictor
// that fails after LZW or Flate; 0: an image filter failed or refused.
struct SyntaxFilterFailure {
  std::uint8_t kind = 0;
  bool operator==(const SyntaxFilterFailure&) const = default;
};

inline constexpr std::uint64_t kNoDecodeLimit = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kFilterOutputLimit = std::uint64_t{1} << 28;  // 256 MiB
inline constexpr std::uint64_t kImageOutputCap = std::uint64_t{1} << 30;     // 1 GiB

// The stream's stored bytes with the document's decryption applied (a view
// of the file when nothing is decrypted); empty when decryption fails.
SyntaxStreamData maldrin_stream_filters(const SyntaxStream& stream);
inline SyntaxStreamData maldrin_stream_raw_data(const SyntaxStream& stream) { return maldrin_stream_filters(stream); }

// Runs the stream's filters over `data` (maldrin_stream_filters of the same
// stream); `budget` bounds what any one filter may produce (kNoDecodeLimit:
// no caller limit). `produced`, when given, is increased by the output of
// every filter run, also when a later one fails.
std::expected<DecodedStream, SyntaxFilterFailure> maldrin_decode_stream(const SyntaxStream& stream,
                                                                        SyntaxStreamData data,
                                                                        const ImageDecodeParams& image,
                                                                        std::uint64_t budget,
                                                                        std::uint64_t* produced = nullptr);

// Decryption and decoding with no caller limit and no image information.
std::expected<support::Bytes, SyntaxFilterFailure> maldrin_stream_decoded_data(const SyntaxStream& stream);
std::expected<support::Bytes, SyntaxFilterFailure> maldrin_stream_decoded_data_with(const SyntaxStream& stream,
                                                                                  std::uint64_t budget);

// The general filters, each under an output limit.
std::expected<support::Bytes, SyntaxFilterFailure> maldrin_ascii_hex_filter(support::ByteView in);
std::expected<support::Bytes, SyntaxFilterFailure> maldrin_ascii85_filter(support::ByteView in, std::uint64_t limit);
// LZW codes only (the predictor is applied by the chain).
std::expected<support::Bytes, SyntaxFilterFailure> maldrin_lzw_filter(support::ByteView in, std::uint8_t early_change,
                                                                      std::uint64_t limit);
// The three attempts (zlib, raw deflate, the lenient inflater); never fails.
// `size_hint`, when not 0, is the output size the caller expects (an
// image's rows): room for it is reserved at once instead of growing.
support::Bytes maldrin_flate_filter(support::ByteView in, std::uint64_t limit, std::uint64_t size_hint = 0);
std::expected<support::Bytes, SyntaxFilterFailure> maldrin_run_length_filter(support::ByteView in,
                                                                             std::uint64_t limit);

// True when the two bytes form a zlib header that the lenient attempt
// skips: CM 8, no preset dictionary, the pair a multiple of 31.
bool maldrin_valid_zlib_header(support::ByteView in);

}  // namespace sarnitex::maldrin_syntax
