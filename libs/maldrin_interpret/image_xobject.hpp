#pragma once
// Image XObjects and inline images: what an image dictionary says (size,
// colour space, flags) kept with the handles that decoding needs later, the
// values decoding hands to the page renderer (pixels and masks), and the
// first step of every decode: the stream through its filters with the image
// parameters, and the sample layout that the later steps share.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/color_lookup.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_interpret/function.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/object.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

class ImageCache;

// Warning kinds of image decoding (the interpreter's one-byte numbering).
inline constexpr std::uint8_t kImageWarningUndecodable = 1;  // cannot be decoded or too large
inline constexpr std::uint8_t kImageWarningJbig2Refused = 2; // a decoder limit or an exhausted budget
inline constexpr std::uint8_t kImageWarningBadIndexed = 4;   // an unusable or suspect Indexed space

using SharedWarningSink = std::shared_ptr<const WarningSink>;
inline void send_warning(const SharedWarningSink& sink, std::uint8_t kind) {
  if (sink && *sink) (*sink)(static_cast<InterpreterWarning>(kind));
}

// The image cache with the settings' one-bit variant.
struct ImageCacheRef {
  std::shared_ptr<ImageCache> cache;
  std::uint8_t variant = 0;
};

// Declared pixels of at most 2^28.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

struct ImageXObject {
  std::optional<CacheKey> color_space_key;
  std::optional<ImageCacheRef> image_cache;
  SharedWarningSink warning_sink;
  std::optional<TransferFunction> transfer;
  InterpreterCache cache;
  ms::SyntaxStream stream;
  std::optional<SharedColorSpace> color_space;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interpolate = false;
  bool decode_as_mask = false;
  bool image_mask = false;
  bool mask_of_image = false;
  // Inline images: their dictionary lies in decoded content, so their
  // cache key names the dictionary, the data and the key of a colour space
  // named through the resources.
  bool inline_image = false;
  std::optional<CacheKey> named_space_key;

  const ms::SyntaxDict& dict() const { return stream.dict(); }

  // Reads the dictionary; nothing for an unusable image (warning 4 for an
  // Indexed space without its lookup).
  static std::optional<ImageXObject> create(const ms::SyntaxStream& stream, SharedWarningSink sink,
                                            InterpreterCache cache, std::optional<ImageCacheRef> image_cache,
                                            std::optional<TransferFunction> transfer, ColorSpaceContext* colors);
  ImageXObject with_warning_sink(SharedWarningSink sink) const {
    ImageXObject copy = *this;
    copy.warning_sink = std::move(sink);
    return copy;
  }
};

// An inline image (`BI` ... `ID` ... `EI`) as an image XObject: the colour
// space through the run's default spaces and the resources; nothing for a
// zero or missing side (silently) or an Indexed space without its lookup
// (warning 4).
std::optional<ImageXObject> inline_image_xobject(const ms::SyntaxDict& dict, support::ByteView data,
                                                 SharedWarningSink sink, InterpreterCache cache,
                                                 std::optional<ImageCacheRef> image_cache,
                                                 std::optional<TransferFunction> transfer, ColorSpaceContext& colors);

// The data of one decode after the stream's filters.
struct RawImageData {
  ms::SyntaxStreamData data;
  std::optional<support::Bytes> alpha;
  SharedColorSpace color_space;
  std::pair<float, float> scale{1, 1};
  IntervalList decode;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bits_per_component = 8;
};

// One alpha byte per pixel (0 transparent), rows top to bottom; `data`
// holds exactly width × height bytes.
struct MaskImage {
  support::Bytes data;
  std::pair<float, float> scale{1, 1};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interpolate = false;
};

struct ImagePixels {
  enum Kind : std::uint8_t { Gray, Rgb };
  Kind kind = Gray;
  support::Bytes bytes;  // one byte (Gray) or three (Rgb) per pixel
};

struct DecodedImage {
  ImagePixels pixels;
  std::pair<float, float> scale{1, 1};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interpolate = false;
  std::optional<MaskImage> mask;
};

using SizeHint = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// The calling thread's record that a mask's JBIG2 data was refused by a
// decoder limit (read by the page renderer beside warning 2).
bool& jbig2_mask_skipped();
// The thread's image decode budget is spent.
bool image_decode_budget_exhausted();

bool stream_has_filter(const ms::SyntaxStream& stream, std::string_view name);
bool indexed_hival_invalid(const ms::SyntaxObject& object);
std::optional<RawImageData> decode_image_samples(const ImageXObject& image, const SizeHint& hint);

// Decode pairs as written: numbers two at a time, ending at the first
// element that is not a number; a trailing odd number is ignored.
IntervalList read_decode_pairs(const ms::SyntaxArray& array);

}  // namespace sarnitex::maldrin_interpret
