// The image filters: what the program asks of the CCITT, JBIG2, JPEG and
// JPEG 2000 decoders, the repairs made to the data around them, the budgets
// charged and the shape of the result.
#include "maldrin_syntax/image.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

extern "C" {
#include <jpeglib.h>
#include <openjpeg.h>
}

#include "filters/ccitt.hpp"
#include "filters/jbig2.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"
#include "support/shared_library.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;
using support::Bytes;

std::uint64_t& jbig2_work_budget() {
  thread_local std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
  return budget;
}

std::uint8_t& jbig2_refusal_class() {
  thread_local std::uint8_t refusal = 0;
  return refusal;
}

std::optional<Bytes> maldrin_rescale_samples(ByteView rows, std::uint8_t bits, std::uint32_t components,
                                             std::uint32_t width, std::uint32_t height) {
  if (bits == 0 || bits > 32 || width == 0 || height == 0 || components == 0) return std::nullopt;
  const auto samples_per_row = support::checked_mul<std::uint64_t>(width, components);
  if (!samples_per_row) return std::nullopt;
  const auto row_bits = support::checked_mul<std::uint64_t>(*samples_per_row, bits);
  if (!row_bits) return std::nullopt;
  const std::uint64_t out_row = *row_bits / 8 + (*row_bits % 8 != 0);
  const auto total = support::checked_mul<std::uint64_t>(out_row, height);
  if (!total || *total > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  const std::uint64_t whole_rows = std::min<std::uint64_t>(rows.size() / *samples_per_row, height);
  Bytes out(static_cast<std::size_t>(out_row * whole_rows), 0);
  const std::uint64_t max_value = bits == 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << bits) - 1;
  for (std::uint64_t r = 0; r < whole_rows; ++r) {
    const std::uint8_t* in = rows.data() + r * *samples_per_row;
    std::uint8_t* o = out.data() + r * out_row;
    std::uint64_t bit = 0;
    for (std::uint64_t s = 0; s < *samples_per_row; ++s) {
      const std::uint64_t v = (std::uint64_t{in[s]} * max_value + 127) / 255;
      for (unsigned b = bits; b-- > 0; ++bit) {
        if ((v >> b) & 1u) o[bit >> 3] = static_cast<std::uint8_t>(o[bit >> 3] | (0x80u >> (bit & 7)));
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------- CCITT

std::optional<ImageFilterOutput> maldrin_ccitt_filter(ByteView in, const SyntaxDict& params,
                                                      const ImageDecodeParams& image, std::uint64_t limit) {
  const std::int32_t k = params.get<std::int32_t>("K").value_or(0);
  const std::uint64_t columns = params.get<std::uint64_t>("Columns").value_or(1728);
  std::uint32_t rows = image.height;
  if (rows == 0) rows = params.get<std::uint32_t>("Rows").value_or(0);
  if (columns < 1 || columns > (1u << 20)) return std::nullopt;
  if (columns * std::max<std::uint64_t>(rows, 1) > (std::uint64_t{1} << 28)) return std::nullopt;

  filters::CcittDecoderSettings s;
  s.coding = k < 0 ? filters::CcittCoding::Group4 : k == 0 ? filters::CcittCoding::Group3OneD
                                                           : filters::CcittCoding::Group3TwoD;
  s.k = k > 0 ? static_cast<std::uint32_t>(k) : 0;
  s.columns = static_cast<std::uint32_t>(columns);
  s.end_of_line = params.get<bool>("EndOfLine").value_or(false);
  s.byte_align = params.get<bool>("EncodedByteAlign").value_or(false);
  s.end_of_block = params.get<bool>("EndOfBlock").value_or(true);
  s.black_is_1 = params.get<bool>("BlackIs1").value_or(false);
  const std::uint64_t row_bytes = (columns + 7) / 8;
  // Without a row count the data decides, within the pixel bound above and
  // the chain's output limit.
  std::uint64_t max_rows = rows != 0 ? rows : (std::uint64_t{1} << 28) / columns;
  // The chain's limit counts the data as stored, bits packed in rows; rows
  // expanded to a byte a pixel are bounded by the pixel check above.
  max_rows = std::min(max_rows, std::max<std::uint64_t>(1, limit / row_bytes));
  s.rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(max_rows, 0xFFFFFFFFu));
  Bytes packed = filters::ccitt_fax_decode(in, s);
  if (packed.empty()) return std::nullopt;  // an error before the first row

  ImageFilterOutput out;
  out.info.width = static_cast<std::uint32_t>(columns);
  out.info.height = image.height;
  out.info.color = DecodedColor{DecodedColor::Gray, 0};
  if (image.one_bit_output) {
    out.info.bits_per_component = 1;
    out.bytes = std::move(packed);
    return out;
  }
  out.info.bits_per_component = 8;
  const std::uint64_t decoded_rows = packed.size() / row_bytes;
  out.bytes.resize(static_cast<std::size_t>(decoded_rows * columns));
  for (std::uint64_t r = 0; r < decoded_rows; ++r)
    for (std::uint64_t x = 0; x < columns; ++x)
      out.bytes[r * columns + x] = (packed[r * row_bytes + x / 8] >> (7 - x % 8)) & 1u ? 0xFF : 0x00;
  return out;
}

// ---------------------------------------------------------------- JBIG2

namespace {

std::uint8_t refusal_class_of(const filters::Jbig2Error& e) {
  using filters::Jbig2LimitCode;
  if (e.is_work_exhausted()) return 2;
  if (e == filters::Jbig2Error::symbol(filters::Jbig2SymbolCode::TooManyInstances)) return 1;
  for (Jbig2LimitCode c : {Jbig2LimitCode::GridDimensionOverflow, Jbig2LimitCode::TooManySymbols,
                           Jbig2LimitCode::TooManyRetainedBitmaps, Jbig2LimitCode::TooManySegments,
                           Jbig2LimitCode::BitmapTooLarge, Jbig2LimitCode::OutOfMemory})
    if (e.is(c)) return 1;
  return 0;
}

// The page's rows as image samples: 1 bit per pixel in PDF polarity (1 is
// white, pad bits 0), or one byte per pixel (0x00 black, 0xFF white).
class ImageRowSink final : public filters::PixelSink {
 public:
  ImageRowSink(std::uint8_t* out, std::uint32_t width, bool one_bit)
      : out_(out), row_bytes_(one_bit ? (std::size_t{width} + 7) / 8 : width), one_bit_(one_bit) {}

  void push_pixel(unsigned colour) override {
    if (one_bit_) {
      if (colour == 0) out_[x_ / 8] |= static_cast<std::uint8_t>(0x80u >> (x_ % 8));
    } else if (colour != 0) {
      out_[x_] = 0x00;
    }
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    if (one_bit_) {
      if (colour == 0) std::memset(out_ + x_ / 8, 0xFF, n);
    } else if (colour != 0) {
      std::memset(out_ + x_, 0x00, n * 8);
    }
    x_ += n * 8;
  }
  void next_line() override {
    out_ += row_bytes_;
    x_ = 0;
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    filters::feed_row(*this, words, width);
  }

 private:
  std::uint8_t* out_;
  std::size_t row_bytes_;
  std::size_t x_ = 0;
  bool one_bit_;
};

}  // namespace

std::optional<ImageFilterOutput> maldrin_jbig2_filter(ByteView in, const SyntaxDict& params,
                                                      const ImageDecodeParams& image) {
  std::uint64_t& budget = jbig2_work_budget();
  if (budget == 0) return std::nullopt;

  std::optional<Bytes> globals;
  if (auto stream = params.get<SyntaxStream>("JBIG2Globals")) {
    const SyntaxFilterList own = maldrin_read_filter_list(stream->dict());
    bool jbig2 = false;
    for (std::size_t i = 0; i < own.size(); ++i)
      if (own[i].kind == SyntaxFilter::Jbig2) jbig2 = true;
    if (!jbig2) {
      auto decoded = maldrin_decode_stream(*stream, maldrin_stream_filters(*stream), ImageDecodeParams{},
                                           kNoDecodeLimit);
      if (decoded) globals = std::move(decoded->bytes).take();
    }
  }

  const std::uint64_t cost1 = support::saturating_mul<std::uint64_t>(
      4, support::saturating_add<std::uint64_t>(in.size(), globals ? globals->size() : 0));
  if (budget < cost1) {
    budget = 0;
    return std::nullopt;
  }
  budget -= cost1;

  const std::shared_ptr<const filters::Jbig2Decoder> decoder = filters::jbig2_decoder();
  std::optional<ByteView> globals_view;
  if (globals) globals_view = ByteView(*globals);
  auto parsed = decoder->parse(in, globals_view);
  if (!parsed) {
    jbig2_refusal_class() = refusal_class_of(parsed.error());
    return std::nullopt;
  }
  ImageFilterOutput out;
  out.info.width = parsed->width;
  out.info.height = parsed->height;
  out.info.color = DecodedColor{DecodedColor::Gray, 0};
  const std::uint64_t pixels = std::uint64_t{parsed->width} * parsed->height;
  if (image.one_bit_output) {
    out.info.bits_per_component = 1;
    out.bytes.assign(static_cast<std::size_t>((std::uint64_t{parsed->width} + 7) / 8 * parsed->height), 0);
  } else {
    out.info.bits_per_component = 8;
    out.bytes.assign(static_cast<std::size_t>(pixels), 0xFF);
  }
  ImageRowSink sink(out.bytes.data(), parsed->width, image.one_bit_output);
  if (auto decoded = decoder->decode_to_sink(*parsed, sink, budget); !decoded) {
    jbig2_refusal_class() = refusal_class_of(decoded.error());
    return std::nullopt;
  }
  jbig2_refusal_class() = 0;
  return out;
}

// ---------------------------------------------------------------- DCT

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}
void jpeg_silent(j_common_ptr) {}
void jpeg_silent_level(j_common_ptr, int) {}

// The frame header's offset (at its 0xFF), found by walking the markers.
std::optional<std::size_t> find_frame_header(ByteView in) {
  std::size_t i = 0;
  while (i + 1 < in.size()) {
    if (in[i] != 0xFF) {
      ++i;
      continue;
    }
    const std::uint8_t m = in[i + 1];
    if (m == 0xFF) {
      ++i;
    } else if (m == 0x00 || m == 0x01 || m == 0xD8 || m == 0xD9) {
      i += 2;
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 8 >= in.size()) return std::nullopt;
      return i;
    } else {
      if (i + 3 >= in.size()) return std::nullopt;
      i += 2 + (std::size_t{in[i + 2]} << 8 | in[i + 3]);
    }
  }
  return std::nullopt;
}

enum class JpegOut { Gray, Rgb, YccKept, Ycck, Cmyk, Raw };

// Decodes under libjpeg-turbo; every object with a destructor lives in the
// caller, so a longjmp out of the library skips none.
bool run_jpeg(ByteView data, std::optional<std::uint8_t> color_transform, std::optional<std::uint8_t> components,
              std::uint64_t limit, Bytes& pixels, JpegOut& kind, std::uint32_t& width, std::uint32_t& height,
              int& channels) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_silent;
  err.mgr.emit_message = jpeg_silent_level;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool keep_ycc = color_transform && *color_transform != 1;
  if (components && *components != 1 && *components != 3 && *components != 4) {
    if (*components == 0 || cinfo.num_components != *components) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    cinfo.jpeg_color_space = JCS_UNKNOWN;
    cinfo.out_color_space = JCS_UNKNOWN;
    kind = JpegOut::Raw;
  } else {
    switch (cinfo.jpeg_color_space) {
      case JCS_YCbCr:
        cinfo.out_color_space = keep_ycc ? JCS_YCbCr : JCS_RGB;
        kind = keep_ycc ? JpegOut::YccKept : JpegOut::Rgb;
        break;
      case JCS_YCCK:
        cinfo.out_color_space = JCS_YCCK;
        kind = JpegOut::Ycck;
        break;
      case JCS_CMYK:
        cinfo.out_color_space = JCS_CMYK;
        kind = JpegOut::Cmyk;
        break;
      case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        kind = JpegOut::Gray;
        break;
      default:
        cinfo.out_color_space = JCS_RGB;
        kind = JpegOut::Rgb;
        break;
    }
  }
  jpeg_calc_output_dimensions(&cinfo);
  const std::uint64_t row = std::uint64_t{cinfo.output_width} * static_cast<std::uint64_t>(cinfo.output_components);
  const std::uint64_t total = row * cinfo.output_height;
  if (row == 0 || total > limit) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  pixels.resize(static_cast<std::size_t>(total));
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = pixels.data() + std::uint64_t{cinfo.output_scanline} * row;
    if (jpeg_read_scanlines(&cinfo, &line, 1) != 1) break;
  }
  width = cinfo.output_width;
  height = cinfo.output_height;
  channels = cinfo.output_components;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::uint8_t clamp_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v > 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

std::optional<ImageFilterOutput> maldrin_dct_filter(ByteView in, const SyntaxDict& params,
                                                    const ImageDecodeParams& image, std::uint64_t limit) {
  if (image.width > 65535 || image.height > 65535 || in.size() < 2) return std::nullopt;
  auto frame = find_frame_header(in);
  if (!frame) return std::nullopt;
  Bytes patched;
  ByteView data = in;
  const std::uint64_t frame_h = std::uint64_t{in[*frame + 5]} << 8 | in[*frame + 6];
  const std::uint64_t frame_w = std::uint64_t{in[*frame + 7]} << 8 | in[*frame + 8];
  if (image.width != 0 && image.height != 0 &&
      frame_h * frame_w > std::uint64_t{image.width} * image.height) {
    patched.assign(in.begin(), in.end());
    patched[*frame + 5] = static_cast<std::uint8_t>(image.height >> 8);
    patched[*frame + 6] = static_cast<std::uint8_t>(image.height);
    patched[*frame + 7] = static_cast<std::uint8_t>(image.width >> 8);
    patched[*frame + 8] = static_cast<std::uint8_t>(image.width);
    data = patched;
  }

  Bytes pixels;
  JpegOut kind = JpegOut::Rgb;
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  if (!run_jpeg(data, params.get<std::uint8_t>("ColorTransform"), image.components, limit, pixels, kind, width,
                height, channels))
    return std::nullopt;

  ImageFilterOutput out;
  out.info.width = width;
  out.info.height = height;
  out.info.bits_per_component = 8;
  switch (kind) {
    case JpegOut::Gray: out.info.color = DecodedColor{DecodedColor::Gray, 0}; break;
    case JpegOut::Rgb:
    case JpegOut::YccKept: out.info.color = DecodedColor{DecodedColor::Rgb, 0}; break;
    case JpegOut::Cmyk: out.info.color = DecodedColor{DecodedColor::Cmyk, 0}; break;
    case JpegOut::Raw: break;
    case JpegOut::Ycck: {
      out.info.color = DecodedColor{DecodedColor::Cmyk, 0};
      for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const float y = pixels[i], cb = pixels[i + 1], cr = pixels[i + 2];
        pixels[i] = clamp_byte((434.456f - y) - 1.402f * cr);
        pixels[i + 1] = clamp_byte(((119.541f - y) + 0.344f * cb) + 0.714f * cr);
        pixels[i + 2] = clamp_byte((481.816f - y) - 1.772f * cb);
      }
      break;
    }
  }
  (void)channels;
  out.bytes = std::move(pixels);
  return out;
}

// ---------------------------------------------------------------- JPX

namespace {

struct MemoryStream {
  ByteView data;
  std::uint64_t pos = 0;
};

OPJ_SIZE_T opj_read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (s->pos >= s->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::uint64_t take = std::min<std::uint64_t>(n, s->data.size() - s->pos);
  std::memcpy(buffer, s->data.data() + s->pos, static_cast<std::size_t>(take));
  s->pos += take;
  return static_cast<OPJ_SIZE_T>(take);
}

OPJ_OFF_T opj_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (n < 0) {
    const std::uint64_t back = std::min<std::uint64_t>(static_cast<std::uint64_t>(-n), s->pos);
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const std::uint64_t left = s->data.size() - std::min<std::uint64_t>(s->pos, s->data.size());
  const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), left);
  s->pos += take;
  return static_cast<OPJ_OFF_T>(take);
}

OPJ_BOOL opj_seek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (n < 0 || static_cast<std::uint64_t>(n) > s->data.size()) return OPJ_FALSE;
  s->pos = static_cast<std::uint64_t>(n);
  return OPJ_TRUE;
}

// The JPEG 2000 library is opened when the first JPXDecode image is
// decoded: most documents have none, and their runs don't load it.
struct OpjApi {
  decltype(&::opj_create_decompress) opj_create_decompress;
  decltype(&::opj_decode) opj_decode;
  decltype(&::opj_destroy_codec) opj_destroy_codec;
  decltype(&::opj_destroy_cstr_info) opj_destroy_cstr_info;
  decltype(&::opj_end_decompress) opj_end_decompress;
  decltype(&::opj_get_cstr_info) opj_get_cstr_info;
  decltype(&::opj_image_destroy) opj_image_destroy;
  decltype(&::opj_read_header) opj_read_header;
  decltype(&::opj_set_decoded_resolution_factor) opj_set_decoded_resolution_factor;
  decltype(&::opj_set_default_decoder_parameters) opj_set_default_decoder_parameters;
  decltype(&::opj_set_error_handler) opj_set_error_handler;
  decltype(&::opj_set_info_handler) opj_set_info_handler;
  decltype(&::opj_set_warning_handler) opj_set_warning_handler;
  decltype(&::opj_setup_decoder) opj_setup_decoder;
  decltype(&::opj_stream_create) opj_stream_create;
  decltype(&::opj_stream_destroy) opj_stream_destroy;
  decltype(&::opj_stream_set_read_function) opj_stream_set_read_function;
  decltype(&::opj_stream_set_seek_function) opj_stream_set_seek_function;
  decltype(&::opj_stream_set_skip_function) opj_stream_set_skip_function;
  decltype(&::opj_stream_set_user_data) opj_stream_set_user_data;
  decltype(&::opj_stream_set_user_data_length) opj_stream_set_user_data_length;
};

// The library's functions, or nullptr when it or one of them is missing
// (each JPX image then fails to decode).
const OpjApi* jpx_library() {
  static const std::optional<OpjApi> api = []() -> std::optional<OpjApi> {
    static support::OnDemandLibrary library(SARNITEX_OPENJPEG_SONAME);
    if (!library.available()) return std::nullopt;
    OpjApi a{};
    bool complete = true;
    auto get = [&](auto& slot, const char* name) {
      slot = library.fn<std::remove_reference_t<decltype(slot)>>(name);
      complete = complete && slot;
    };
    get(a.opj_create_decompress, "opj_create_decompress");
    get(a.opj_decode, "opj_decode");
    get(a.opj_destroy_codec, "opj_destroy_codec");
    get(a.opj_destroy_cstr_info, "opj_destroy_cstr_info");
    get(a.opj_end_decompress, "opj_end_decompress");
    get(a.opj_get_cstr_info, "opj_get_cstr_info");
    get(a.opj_image_destroy, "opj_image_destroy");
    get(a.opj_read_header, "opj_read_header");
    get(a.opj_set_decoded_resolution_factor, "opj_set_decoded_resolution_factor");
    get(a.opj_set_default_decoder_parameters, "opj_set_default_decoder_parameters");
    get(a.opj_set_error_handler, "opj_set_error_handler");
    get(a.opj_set_info_handler, "opj_set_info_handler");
    get(a.opj_set_warning_handler, "opj_set_warning_handler");
    get(a.opj_setup_decoder, "opj_setup_decoder");
    get(a.opj_stream_create, "opj_stream_create");
    get(a.opj_stream_destroy, "opj_stream_destroy");
    get(a.opj_stream_set_read_function, "opj_stream_set_read_function");
    get(a.opj_stream_set_seek_function, "opj_stream_set_seek_function");
    get(a.opj_stream_set_skip_function, "opj_stream_set_skip_function");
    get(a.opj_stream_set_user_data, "opj_stream_set_user_data");
    get(a.opj_stream_set_user_data_length, "opj_stream_set_user_data_length");
    if (!complete) return std::nullopt;
    return a;
  }();
  return api ? &*api : nullptr;
}
const OpjApi& opj() { return *jpx_library(); }

void opj_quiet(const char*, void*) {}

struct OpjImage {
  opj_image_t* image = nullptr;
  ~OpjImage() {
    if (image) opj().opj_image_destroy(image);
  }
};

// Decodes a JPEG 2000 file or codestream into `out`; false on any failure.
bool run_jpx(ByteView data, const ImageDecodeParams& params, std::uint64_t limit, OpjImage& out) {
  if (!jpx_library()) return false;
  MemoryStream ms{data, 0};
  const bool codestream = data.size() >= 2 && data[0] == 0xFF && data[1] == 0x4F;
  opj_codec_t* codec = opj().opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!codec) return false;
  opj_stream_t* stream = opj().opj_stream_create(64 * 1024, OPJ_TRUE);
  if (!stream) {
    opj().opj_destroy_codec(codec);
    return false;
  }
  struct Cleanup {
    opj_codec_t* codec;
    opj_stream_t* stream;
    ~Cleanup() {
      opj().opj_stream_destroy(stream);
      opj().opj_destroy_codec(codec);
    }
  } cleanup{codec, stream};
  opj().opj_stream_set_read_function(stream, opj_read);
  opj().opj_stream_set_skip_function(stream, opj_skip);
  opj().opj_stream_set_seek_function(stream, opj_seek);
  opj().opj_stream_set_user_data(stream, &ms, nullptr);
  opj().opj_stream_set_user_data_length(stream, data.size());
  opj().opj_set_info_handler(codec, opj_quiet, nullptr);
  opj().opj_set_warning_handler(codec, opj_quiet, nullptr);
  opj().opj_set_error_handler(codec, opj_quiet, nullptr);

  opj_dparameters_t p;
  opj().opj_set_default_decoder_parameters(&p);
  // The palette and channel definitions are applied only when the caller
  // does not give its own component count.
  if (params.components) p.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj().opj_setup_decoder(codec, &p)) return false;
  if (!opj().opj_read_header(stream, codec, &out.image) || !out.image) return false;
  const std::uint64_t w = out.image->x1 > out.image->x0 ? out.image->x1 - out.image->x0 : 0;
  const std::uint64_t h = out.image->y1 > out.image->y0 ? out.image->y1 - out.image->y0 : 0;
  if (w == 0 || h == 0 || out.image->numcomps == 0) return false;
  // Refused before decoding when the samples alone would pass the limit.
  const auto pixels = support::checked_mul<std::uint64_t>(w, h);
  if (!pixels) return false;
  const auto samples = support::checked_mul<std::uint64_t>(*pixels, out.image->numcomps);
  if (!samples || *samples > limit) return false;
  if (params.target_size) {
    // The coarsest resolution that still covers the target size.
    opj_codestream_info_v2_t* info = opj().opj_get_cstr_info(codec);
    std::uint32_t levels = 0;
    if (info && info->m_default_tile_info.tccp_info) levels = info->m_default_tile_info.tccp_info[0].numresolutions;
    if (info) opj().opj_destroy_cstr_info(&info);
    std::uint32_t reduce = 0;
    while (reduce + 1 < levels && reduce < 31) {
      const std::uint64_t next = reduce + 1;
      const std::uint64_t rw = (w + (std::uint64_t{1} << next) - 1) >> next;
      const std::uint64_t rh = (h + (std::uint64_t{1} << next) - 1) >> next;
      if (rw < params.target_size->first || rh < params.target_size->second) break;
      reduce = static_cast<std::uint32_t>(next);
    }
    if (reduce > 0 && !opj().opj_set_decoded_resolution_factor(codec, reduce)) return false;
  }
  if (!opj().opj_decode(codec, stream, out.image)) return false;
  if (!opj().opj_end_decompress(codec, stream)) return false;
  return true;
}

std::uint32_t be32(ByteView d, std::uint64_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

struct Box {
  std::uint64_t content = 0;  // offset of the contents
  std::uint64_t end = 0;
  std::uint32_t type = 0;
};

// The boxes between `from` and `to`.
std::vector<Box> boxes(ByteView d, std::uint64_t from, std::uint64_t to) {
  std::vector<Box> out;
  std::uint64_t at = from;
  while (at + 8 <= to) {
    std::uint64_t length = be32(d, at);
    const std::uint32_t type = be32(d, at + 4);
    std::uint64_t header = 8;
    if (length == 1) {
      if (at + 16 > to) break;
      length = std::uint64_t{be32(d, at + 8)} << 32 | be32(d, at + 12);
      header = 16;
    } else if (length == 0) {
      length = to - at;
    }
    if (length < header || length > to - at) break;
    out.push_back({at + header, at + length, type});
    at += length;
  }
  return out;
}

constexpr std::uint32_t box_type(const char (&t)[5]) {
  return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
         std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

bool is_jp2_file(ByteView d) {
  static constexpr std::uint8_t kSignature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return d.size() >= 12 && std::memcmp(d.data(), kSignature, 12) == 0;
}

// The contents range of the "jp2h" box.
std::optional<Box> jp2_header(ByteView d) {
  for (const Box& b : boxes(d, 0, d.size()))
    if (b.type == box_type("jp2h")) return b;
  return std::nullopt;
}

bool has_palette(ByteView d) {
  if (!is_jp2_file(d)) return false;
  auto header = jp2_header(d);
  if (!header) return false;
  for (const Box& b : boxes(d, header->content, header->end))
    if (b.type == box_type("pclr")) return true;
  return false;
}

// A copy whose method-1 colour specifications name a colour space chosen by
// the component count; nothing when there is nothing to repair.
std::optional<Bytes> repair_colour_specification(ByteView d) {
  auto header = jp2_header(d);
  if (!header) return std::nullopt;
  const std::vector<Box> inner = boxes(d, header->content, header->end);
  std::optional<std::uint32_t> space;
  for (const Box& b : inner) {
    if (b.type != box_type("ihdr") || b.end - b.content < 10) continue;
    const std::uint32_t count = std::uint32_t{d[b.content + 8]} << 8 | d[b.content + 9];
    if (count == 1) space = 17;
    if (count == 3) space = 16;
    if (count == 4) space = 12;
  }
  if (!space) return std::nullopt;
  Bytes copy(d.begin(), d.end());
  bool changed = false;
  for (const Box& b : inner) {
    if (b.type != box_type("colr") || b.end == b.content || d[b.content] != 1) continue;
    if (b.end - b.content < 7) return std::nullopt;
    const std::uint32_t cs = be32(d, b.content + 3);
    if (cs == 12 || cs == 14 || cs == 16 || cs == 17 || cs == 18 || cs == 20 || cs == 21) continue;
    copy[b.content + 3] = static_cast<std::uint8_t>(*space >> 24);
    copy[b.content + 4] = static_cast<std::uint8_t>(*space >> 16);
    copy[b.content + 5] = static_cast<std::uint8_t>(*space >> 8);
    copy[b.content + 6] = static_cast<std::uint8_t>(*space);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return copy;
}

// One component's sample at output pixel (x, y) as 8 bits.
std::uint8_t sample8(const opj_image_comp_t& c, std::uint64_t x, std::uint64_t y, std::uint64_t out_w,
                     std::uint64_t out_h) {
  if (!c.data || c.w == 0 || c.h == 0) return 0;
  const std::uint64_t cx = out_w == c.w ? x : x * c.w / out_w;
  const std::uint64_t cy = out_h == c.h ? y : y * c.h / out_h;
  std::int64_t v = c.data[cy * c.w + cx];
  const std::uint32_t prec = std::clamp<std::uint32_t>(c.prec, 1, 31);
  if (c.sgnd) v += std::int64_t{1} << (prec - 1);
  const std::int64_t max = (std::int64_t{1} << prec) - 1;
  v = std::clamp<std::int64_t>(v, 0, max);
  if (prec == 8) return static_cast<std::uint8_t>(v);
  if (prec > 8) return static_cast<std::uint8_t>(v >> (prec - 8));
  return static_cast<std::uint8_t>(v * 255 / max);
}

}  // namespace

std::optional<ImageFilterOutput> maldrin_jpx_filter(ByteView in, const SyntaxDict& params,
                                                    const ImageDecodeParams& image, std::uint64_t limit) {
  (void)params;
  OpjImage decoded;
  const bool first = run_jpx(in, image, limit, decoded);
  // OpenJPEG decodes a colour specification that names an enumerated space
  // it does not know (reporting the space unknown) where a stricter
  // decoder refuses the file; both get the one retry with the
  // specification chosen by the component count.
  if (!first || (decoded.image->color_space == OPJ_CLRSPC_UNKNOWN && is_jp2_file(in))) {
    if (!is_jp2_file(in)) return std::nullopt;
    auto repaired = repair_colour_specification(in);
    if (!repaired) {
      if (!first) return std::nullopt;
    } else {
      OpjImage second;
      if (!run_jpx(*repaired, image, limit, second)) return std::nullopt;
      std::swap(decoded.image, second.image);
    }
  }
  const opj_image_t& img = *decoded.image;
  if (img.numcomps == 0 || !img.comps) return std::nullopt;
  const std::uint64_t width = img.comps[0].w;
  const std::uint64_t height = img.comps[0].h;
  if (width == 0 || height == 0 || width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) return std::nullopt;

  std::vector<std::uint32_t> colour;
  std::optional<std::uint32_t> alpha;
  for (std::uint32_t i = 0; i < img.numcomps; ++i) {
    if (img.comps[i].alpha && !alpha)
      alpha = i;
    else if (!img.comps[i].alpha)
      colour.push_back(i);
  }
  const std::uint64_t n = colour.size();
  if (n == 0 || n > 255) return std::nullopt;
  DecodedColor color;
  switch (img.color_space) {
    case OPJ_CLRSPC_GRAY: color = {DecodedColor::Gray, 0}; break;
    case OPJ_CLRSPC_SRGB: color = {DecodedColor::Rgb, 0}; break;
    case OPJ_CLRSPC_CMYK: color = {DecodedColor::Cmyk, 0}; break;
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC:
      if (n == 1)
        color = {DecodedColor::Gray, 0};
      else if (n == 3)
        color = {DecodedColor::Rgb, 0};
      else if (n == 4)
        color = {DecodedColor::Cmyk, 0};
      else
        return std::nullopt;
      break;
    default: color = {DecodedColor::Components, static_cast<std::uint8_t>(n)}; break;
  }
  const auto total = support::checked_mul<std::uint64_t>(width * height, n);
  if (!total || *total > limit) return std::nullopt;
  ImageFilterOutput out;
  out.bytes.resize(static_cast<std::size_t>(*total));
  for (std::uint64_t y = 0; y < height; ++y)
    for (std::uint64_t x = 0; x < width; ++x)
      for (std::uint64_t c = 0; c < n; ++c)
        out.bytes[(y * width + x) * n + c] = sample8(img.comps[colour[c]], x, y, width, height);
  if (alpha) {
    Bytes a(static_cast<std::size_t>(width * height));
    for (std::uint64_t y = 0; y < height; ++y)
      for (std::uint64_t x = 0; x < width; ++x) a[y * width + x] = sample8(img.comps[*alpha], x, y, width, height);
    out.info.alpha = std::move(a);
  }
  std::uint8_t bits;
  if (image.bits_per_component)
    bits = *image.bits_per_component;
  else if (!image.components && has_palette(in))
    bits = 8;
  else
    bits = static_cast<std::uint8_t>(std::min<std::uint32_t>(img.comps[0].prec, 255));
  if (bits != 8) {
    auto packed = maldrin_rescale_samples(out.bytes, bits, static_cast<std::uint32_t>(n),
                                          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!packed) return std::nullopt;
    out.bytes = std::move(*packed);
    if (out.info.alpha) {
      auto a = maldrin_rescale_samples(*out.info.alpha, bits, 1, static_cast<std::uint32_t>(width),
                                       static_cast<std::uint32_t>(height));
      if (!a) return std::nullopt;
      out.info.alpha = std::move(*a);
    }
  }
  out.info.width = static_cast<std::uint32_t>(width);
  out.info.height = static_cast<std::uint32_t>(height);
  out.info.color = color;
  out.info.bits_per_component = bits;
  return out;
}

std::optional<ImageFilterOutput> maldrin_image_filter(SyntaxFilter kind, ByteView in, const SyntaxDict& params,
                                                      const ImageDecodeParams& image, std::uint64_t limit) {
  switch (kind) {
    case SyntaxFilter::CcittFax: return maldrin_ccitt_filter(in, params, image, limit);
    case SyntaxFilter::Jbig2: return maldrin_jbig2_filter(in, params, image);
    case SyntaxFilter::Dct: return maldrin_dct_filter(in, params, image, limit);
    case SyntaxFilter::Jpx: return maldrin_jpx_filter(in, params, image, limit);
    default: return std::nullopt;
  }
}

}  // namespace sarnitex::maldrin_syntax
