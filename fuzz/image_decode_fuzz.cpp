// Image and mask decoding of fuzzed dictionaries and data: the input is an
// image dictionary's entries, a NUL byte, then the stream data. The image
// may name a soft mask (5 0 R), a stencil mask (6 0 R), an ICC-based space
// (3 0 R) and a function (2 0 R). It is decoded as an image XObject through
// the cache at two sizes, as a mask, and as an inline image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "maldrin_interpret/image_cache.hpp"
#include "maldrin_interpret/image_mask.hpp"
#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace mi = sarnitex::maldrin_interpret;
namespace ms = sarnitex::maldrin_syntax;

namespace {

// Larger images only cost time: their paths are those of small ones.
constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 20;

bool small_enough(const mi::ImageXObject& image) {
  return std::uint64_t{image.width} * image.height <= kMaxFuzzPixels;
}

void exercise(const mi::ImageXObject& image) {
  if (!small_enough(image)) return;
  for (const mi::SizeHint& hint : {mi::SizeHint(), mi::SizeHint(std::pair{3u, 2u})}) {
    (void)mi::decode_image_cached(image, hint);
    (void)mi::decode_stencil_cached(image, hint);
  }
  mi::ImageXObject as_mask = image;
  as_mask.decode_as_mask = true;
  as_mask.mask_of_image = true;
  if (auto m = mi::decode_mask(as_mask, std::nullopt)) (void)mi::downscale_mask(*m, 3, 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string entries = input.substr(0, split);
  const std::string stream_data = split == std::string::npos ? std::string() : input.substr(split + 1);

  std::string bytes = "%PDF-1.7\n";
  ms::SyntaxXrefMap table;
  auto add = [&](std::uint32_t n, const std::string& body) {
    table[{n, 0}] = ms::SyntaxXrefEntry::in_file(bytes.size());
    bytes += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(2, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
  add(3, "[/ICCBased 4 0 R]");
  add(4, "<< /N 3 /Alternate /DeviceRGB /Length 4 >>\nstream\nabcd\nendstream");
  add(5, "<< /Subtype /Image /W 4 /H 2 /CS /DeviceGray /BPC 8 /Matte [0 0 0] /Length 8 >>\nstream\n"
         "\x00\x40\x80\xff\x10\x20\x30\x40\nendstream");
  add(6, "<< /Subtype /Image /W 8 /H 2 /ImageMask true /Length 2 >>\nstream\n\x0f\xf0\nendstream");
  add(1, "<< /Subtype /Image " + entries + " /Length " + std::to_string(stream_data.size()) + " >>\nstream\n" +
             stream_data + "\nendstream");
  ms::SyntaxDocument doc = ms::SyntaxDocument::from_table(
      sarnitex::support::SharedBytes(sarnitex::support::to_bytes(bytes)), table, false);
  mi::InterpreterCache cache = mi::new_interpreter_cache();
  const mi::ImageCacheRef ref{cache.images(), 0};
  auto sink = std::make_shared<const mi::WarningSink>([](mi::InterpreterWarning) {});
  mi::DefaultColorSpaces defaults;
  mi::ColorSpaceContext colors{nullptr, &defaults, cache};

  auto r = ms::resolve_object<ms::SyntaxObject>(doc.context(), ms::SyntaxObjRef{1, 0});
  if (r.is_value())
    if (const auto* stream = r.value().get_if<ms::SyntaxStream>())
      if (auto image = mi::ImageXObject::create(*stream, sink, cache, ref, std::nullopt, &colors)) exercise(*image);

  // The same entries and data as an inline image.
  const std::string content = "BI " + entries + " ID " + stream_data + " EI";
  ms::ContentLexer lexer(sarnitex::support::as_bytes(content), true);
  if (ms::maldrin_content_lexer(lexer) && lexer.op_str() == "BI" && !lexer.operands().empty())
    if (const auto* inl = std::get_if<ms::SyntaxInlineImage>(&lexer.operands().back()))
      if (auto image = mi::inline_image_xobject(inl->dict, inl->data, sink, cache, ref, std::nullopt, colors))
        exercise(*image);
  return 0;
}
