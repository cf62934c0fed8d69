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

namespace sarnitex::filters {

// The decoder's error: a kind and a detail, shown by their text.
class Jbig2Error {
 public:
  enum class Kind : std::uint8_t { Unsupported, Format, Limits, Region };
  enum class Detail : std::uint8_t {
    UnsupportedFeature,
    UnexpectedEndOfInput,
    InvalidFileHeader,
    ReservedBitsNonZero,
    MissingPageInformation,
    PageHeightUnknown,
    ZeroPageSize,
    TooMuchWork,
    BitmapTooLarge,
  };

  constexpr Jbig2Error(Kind kind, Detail detail) : kind_(kind), detail_(detail) {}
  static constexpr Jbig2Error unsupported_feature() { return {Kind::Unsupported, Detail::UnsupportedFeature}; }
  static constexpr Jbig2Error too_much_work() { return {Kind::Limits, Detail::TooMuchWork}; }

  Kind kind() const { return kind_; }
  Detail detail() const { return detail_; }
  std::string_view message() const;
  // The one value the filter layer recognises: the work allowance ran out.
  bool is_work_exhausted() const { return kind_ == Kind::Limits && detail_ == Detail::TooMuchWork; }
  bool operator==(const Jbig2Error&) const = default;

 private:
  Kind kind_;
  Detail detail_;
};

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

// A decoded page: rows of `stride` 32-bit words; pixel x of a row is in
// word x / 32 at bit 31 - (x mod 32); 1 is black.
struct Jbig2Bitmap {
  std::vector<std::uint32_t> words;
  std::size_t stride = 0;
  std::uint32_t width = 0;
};

class Jbig2Decoder {
 public:
  virtual ~Jbig2Decoder() = default;
  // Reads the globals' segments (as an embedded stream), then the data's
  // (a JBIG2 file when it starts with the file ID, else an embedded stream).
  virtual std::expected<Jbig2Parsed, Jbig2Error> parse(ByteView data, std::optional<ByteView> globals) const = 0;
  // Decodes the page, lowering the allowance by the work done.
  virtual std::expected<Jbig2Bitmap, Jbig2Error> decode_page(const Jbig2Parsed& parsed,
                                                             std::uint64_t& allowance) const = 0;
};

// The default: refuses every stream with "unsupported feature".
class RefusingJbig2Decoder final : public Jbig2Decoder {
 public:
  std::expected<Jbig2Parsed, Jbig2Error> parse(ByteView, std::optional<ByteView>) const override;
  std::expected<Jbig2Bitmap, Jbig2Error> decode_page(const Jbig2Parsed&, std::uint64_t&) const override;
};

// The process-wide decoder, and installing another (returns the old one).
std::shared_ptr<const Jbig2Decoder> jbig2_decoder();
std::shared_ptr<const Jbig2Decoder> set_jbig2_decoder(std::shared_ptr<const Jbig2Decoder> decoder);

// The decoder's work allowance per call is at most this.
inline constexpr std::uint64_t kJbig2MaxAllowance = 1ull << 30;

// The page's PDF sample rows: ceil(width / 8) bytes per row, 1 white,
// 0 black, pad bits 0. `budget` is the operation's counter, updated in place.
std::expected<Bytes, FilterError> decode_jbig2_page(ByteView data, std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget);
std::expected<Bytes, FilterError> decode_jbig2_page(const Jbig2Decoder& decoder, ByteView data,
                                                    std::optional<ByteView> globals, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t limit, std::uint64_t& budget);

}  // namespace sarnitex::filters
