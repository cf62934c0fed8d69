// pdfprobe's JBIG2 and image side.
//   pdfprobe --jbig2 PAGE [--globals FILE] [--out OUT.pbm] [--budget N]
//       decodes raw JBIG2 bytes (an embedded stream, or a standalone file)
//       with the decoder's own parse and page decode, writes the page as a
//       P4 PBM (1 = black) and prints
//       {"width":W,"height":H,"segments":N,"work":U}, U being the units the
//       page decode took from the budget. The budget is the one given to the
//       page decode (no charge for the input bytes is taken before it); by
//       default the object layer's image budget for input of that size.
//   pdfprobe FILE --image N --out OUT.pbm [--reader maldrin]
//       decodes image XObject N through the object layer (or the renderer
//       syntax layer) and writes its 1-bit samples as a PBM: sample 0 is a
//       black pixel.
// Failures print one line on standard error and exit 1.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cos/document.hpp"
#include "filters/pixel_sink.hpp"
#include "maldrin_jbig2/decoder.hpp"
#include "maldrin_jbig2/segment.hpp"
#include "maldrin_syntax/file_state.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/image.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"
#include "probe.hpp"
#include "support/file_write.hpp"
#include "support/numeric.hpp"

namespace sarnitex::probe {

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "pdfprobe: %s\n", message.c_str());
  return 1;
}

std::optional<std::uint64_t> number_arg(const std::string& text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// A P4 PBM of `height` rows of ceil(width / 8) bytes, a set bit a black
// pixel, pad bits 0; the header as jbig2dec writes it.
class Pbm {
 public:
  Pbm(std::uint32_t width, std::uint32_t height)
      : width_(width), row_bytes_((std::size_t{width} + 7) / 8), bytes_(header(width, height)) {
    header_size_ = bytes_.size();
    bytes_.resize(header_size_ + row_bytes_ * height, 0);
  }
  std::uint8_t* row(std::uint32_t y) { return bytes_.data() + header_size_ + row_bytes_ * y; }
  std::size_t row_bytes() const { return row_bytes_; }
  std::uint32_t width() const { return width_; }
  std::expected<void, std::string> write(const std::string& path) const {
    if (auto w = support::save_atomically(path, bytes_); !w) return std::unexpected(path + ": " + w.error().text);
    return {};
  }

 private:
  static support::Bytes header(std::uint32_t width, std::uint32_t height) {
    const std::string h = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    return support::to_bytes(h);
  }
  std::uint32_t width_;
  std::size_t row_bytes_;
  support::Bytes bytes_;
  std::size_t header_size_ = 0;
};

// The decoder's page pixels into PBM rows: colour 1 is a set bit.
class PbmSink final : public filters::PixelSink {
 public:
  explicit PbmSink(Pbm& pbm) : pbm_(pbm) {}
  void push_pixel(unsigned colour) override {
    if (colour != 0) pbm_.row(y_)[x_ / 8] |= static_cast<std::uint8_t>(0x80u >> (x_ % 8));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    if (colour != 0) std::memset(pbm_.row(y_) + x_ / 8, 0xFF, n);
    x_ += n * 8;
  }
  void next_line() override {
    ++y_;
    x_ = 0;
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    filters::feed_row(*this, words, width);
  }

 private:
  Pbm& pbm_;
  std::uint32_t y_ = 0;
  std::size_t x_ = 0;
};

// PDF 1-bit samples (1 white) as PBM rows: every bit inverted, pad bits 0.
int write_samples_as_pbm(support::ByteView samples, std::uint32_t width, std::uint32_t height,
                         const std::string& out) {
  Pbm pbm(width, height);
  if (samples.size() / std::max<std::size_t>(pbm.row_bytes(), 1) < height)
    return fail("the image's samples are shorter than its rows");
  const unsigned tail = width % 8;
  const auto pad_mask = static_cast<std::uint8_t>(tail == 0 ? 0xFF : 0xFF00u >> tail);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = pbm.row(y);
    const std::uint8_t* in = samples.data() + pbm.row_bytes() * y;
    for (std::size_t i = 0; i < pbm.row_bytes(); ++i) row[i] = static_cast<std::uint8_t>(~in[i]);
    if (pbm.row_bytes() != 0) row[pbm.row_bytes() - 1] &= pad_mask;
  }
  if (auto w = pbm.write(out); !w) return fail(w.error());
  return 0;
}

std::optional<support::Bytes> read_input(const std::string& path) {
  auto data = support::read_file(path);
  if (!data) return std::nullopt;
  return support::Bytes(data->begin(), data->end());
}

// The object layer's image budget for input of `bytes` bytes: 8,192 units
// per byte plus 16 GiB.
std::uint64_t default_budget(std::uint64_t bytes) {
  const std::uint64_t per_byte = bytes >= (1ull << 51) ? ~std::uint64_t{0} : bytes * 8192;
  return support::saturating_add<std::uint64_t>(per_byte, 16ull << 30);
}

// --image N: a non-negative integer entry of the image dictionary, direct
// or through a reference.
std::optional<std::uint32_t> dict_size(const cos::Document& doc, const cos::Dictionary& d, std::string_view key) {
  const cos::Object* v = d.get(key);
  if (!v) return std::nullopt;
  auto i = doc.resolve(*v)->as_integer();
  if (!i || *i < 0 || *i > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(*i);
}

bool one_bit(const cos::Document& doc, const cos::Dictionary& d) {
  if (const cos::Object* mask = d.get("ImageMask"); mask && doc.resolve(*mask)->as_bool().value_or(false)) return true;
  return dict_size(doc, d, "BitsPerComponent") == 1u;
}

int image_through_cos(const std::string& path, std::uint32_t number, const std::string& out) {
  auto data = support::read_file(path);
  if (!data) return fail("cannot read " + path);
  auto bytes = std::make_shared<const support::Bytes>(data->begin(), data->end());
  auto opened = cos::Document::open(bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!opened) return fail(opened.error().message());
  const cos::Document& doc = *opened;
  auto obj = doc.load_object(number);
  if (!obj) return fail(obj.error().message());
  const cos::Stream* image = (*obj)->as_stream();
  if (!image) return fail("object " + std::to_string(number) + " is not a stream");
  const auto width = dict_size(doc, image->dictionary, "Width");
  const auto height = dict_size(doc, image->dictionary, "Height");
  if (!width || !height) return fail("image " + std::to_string(number) + " has no usable /Width and /Height");
  if (!one_bit(doc, image->dictionary)) return fail("image " + std::to_string(number) + " is not 1-bit");
  cos::ImageBudget budget = doc.image_decode_budget();
  auto samples = doc.decode_image(budget, *image, cos::Document::kMaxDecodeLimit);
  if (!samples) return fail(samples.error().message());
  return write_samples_as_pbm(*samples, *width, *height, out);
}

namespace ms = sarnitex::maldrin_syntax;

int image_through_maldrin(const std::string& path, std::uint32_t number, const std::string& out) {
  auto data = support::read_file(path);
  if (!data) return fail("cannot read " + path);
  const support::SharedBytes file(support::Bytes(data->begin(), data->end()));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  if (auto loaded = ms::maldrin_load_document(file, {}, state)) document = loaded->document;
  if (!document || ms::maldrin_has_late_objects(file.view())) {
    if (auto rebuilt = ms::maldrin_load_by_repair(file, {}, state)) document = std::move(*rebuilt);
  }
  if (!document) return fail("cannot load " + path);
  // The object's generation as the table lists it (the smallest one).
  std::optional<std::uint32_t> generation;
  for (const ms::SyntaxObjRef& id : document->data()->xref().ids())
    if (id.number == number && (!generation || id.generation < *generation)) generation = id.generation;
  if (!generation) return fail("object " + std::to_string(number) + " is not in the file");
  auto resolved = ms::resolve_object<ms::SyntaxStream>(document->context(), ms::SyntaxObjRef{number, *generation});
  if (!resolved.is_value()) return fail("object " + std::to_string(number) + " is not a stream");
  const ms::SyntaxStream& stream = resolved.value();
  ms::ImageDecodeParams params;
  params.width = stream.dict().get<std::uint32_t>("Width").value_or(0);
  params.height = stream.dict().get<std::uint32_t>("Height").value_or(0);
  params.one_bit_output = true;
  ms::jbig2_refusal_class() = 0;
  auto decoded = ms::maldrin_decode_stream(stream, ms::maldrin_stream_filters(stream), params, ms::kNoDecodeLimit);
  if (!decoded) return fail("image refused (" + std::to_string(ms::jbig2_refusal_class()) + ")");
  // Image filters say what they made; other chains leave the dictionary's
  // size and depth.
  const bool image_mask = stream.dict().get<bool>("ImageMask").value_or(false);
  const std::uint8_t bits = decoded->image ? decoded->image->bits_per_component
                            : image_mask   ? 1
                                           : stream.dict().get<std::uint8_t>("BitsPerComponent").value_or(0);
  if (bits != 1) return fail("image " + std::to_string(number) + " is not 1-bit");
  const std::uint32_t width = decoded->image ? decoded->image->width : params.width;
  const std::uint32_t height = decoded->image ? decoded->image->height : params.height;
  return write_samples_as_pbm(decoded->bytes.view(), width, height, out);
}

}  // namespace

int probe_jbig2(const std::vector<std::string>& args) {
  const std::string* page_path = option_value(args, "--jbig2");
  if (!page_path) return fail("--jbig2 needs a file");
  auto page = read_input(*page_path);
  if (!page) return fail("cannot read " + *page_path);
  std::optional<support::Bytes> globals;
  if (const std::string* g = option_value(args, "--globals")) {
    globals = read_input(*g);
    if (!globals) return fail("cannot read " + *g);
  }
  std::uint64_t budget = default_budget(page->size() + (globals ? globals->size() : 0));
  if (const std::string* b = option_value(args, "--budget")) {
    auto n = number_arg(*b);
    if (!n) return fail("bad budget " + *b);
    budget = *n;
  }
  auto report = [](const maldrin_jbig2::Jbig2Error& e) {
    return fail(std::string(e.text()) + " (" + std::string(e.category_name()) + " " + std::to_string(e.code) + ")");
  };
  try {
    std::optional<support::ByteView> globals_view;
    if (globals) globals_view = support::ByteView(*globals);
    auto parsed = maldrin_jbig2::jbig2_parse(*page, globals_view);
    if (!parsed) return report(parsed.error());
    Pbm pbm(parsed->page_width, parsed->page_height);
    PbmSink sink(pbm);
    const std::uint64_t before = budget;
    auto decoded = maldrin_jbig2::jbig2_decode_to_sink(*parsed, sink, budget);
    if (!decoded) return report(decoded.error());
    if (const std::string* out = option_value(args, "--out"))
      if (auto w = pbm.write(*out); !w) return fail(w.error());
    std::printf("{\"width\":%u,\"height\":%u,\"segments\":%zu,\"work\":%llu}\n", parsed->page_width,
                parsed->page_height, parsed->segments.size(), static_cast<unsigned long long>(before - budget));
    return 0;
  } catch (const std::exception& e) {
    return fail(std::string("decoding failed unexpectedly (") + e.what() + ")");
  }
}

int probe_image(const std::string& path, const std::vector<std::string>& args) {
  const std::string* which = option_value(args, "--image");
  auto n = which ? number_arg(*which) : std::nullopt;
  if (!n || *n > 0xFFFFFFFFu) return fail("bad object number " + (which ? *which : std::string()));
  const std::string* out = option_value(args, "--out");
  if (!out) return fail("--image needs --out OUT.pbm");
  try {
    const std::string* reader = option_value(args, "--reader");
    if (reader && *reader == "maldrin") return image_through_maldrin(path, static_cast<std::uint32_t>(*n), *out);
    return image_through_cos(path, static_cast<std::uint32_t>(*n), *out);
  } catch (const std::exception& e) {
    return fail(std::string("decoding failed unexpectedly (") + e.what() + ")");
  }
}

}  // namespace sarnitex::probe
