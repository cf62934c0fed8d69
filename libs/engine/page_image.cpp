// The page-image encoder over libpng, libjpeg-turbo and libtiff.
//
// libpng and libjpeg report errors by longjmp: the functions that call them
// hold no object with a destructor between their setjmp and the library
// calls, and every buffer they touch is prepared before (or is a C buffer
// grown with realloc and freed by the caller).
#include "engine/page_image.hpp"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include "support/shared_library.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::size_t kErrorCapacity = 200;

// A growable C buffer for the libraries' output callbacks.
struct CBuffer {
  unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

bool c_buffer_append(CBuffer* buffer, const unsigned char* bytes, std::size_t length) {
  if (length > std::numeric_limits<std::size_t>::max() - buffer->size) return false;
  const std::size_t needed = buffer->size + length;
  if (needed > buffer->capacity) {
    std::size_t capacity = std::max<std::size_t>(buffer->capacity * 2, 64 * 1024);
    if (capacity < needed) capacity = needed;
    auto* grown = static_cast<unsigned char*>(std::realloc(buffer->data, capacity));
    if (!grown) return false;
    buffer->data = grown;
    buffer->capacity = capacity;
  }
  if (length) std::memcpy(buffer->data + buffer->size, bytes, length);
  buffer->size = needed;
  return true;
}

// Takes the C buffer's bytes and frees it.
support::Bytes take_c_buffer(CBuffer& buffer) {
  support::Bytes out(buffer.data, buffer.data + buffer.size);
  std::free(buffer.data);
  buffer = {};
  return out;
}

// ---------------------------------------------------------------- PNG

struct PngContext {
  CBuffer* out;
  char error[kErrorCapacity];
};

void png_fail(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->error, kErrorCapacity, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

void png_write_bytes(png_structp png, png_bytep bytes, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!c_buffer_append(context->out, bytes, length)) png_error(png, "out of memory");
}

void png_flush(png_structp) {}

// `rows` points at `height` rows of `width * channels` bytes.
bool png_encode_rows(png_bytepp rows, std::uint32_t width, std::uint32_t height, bool alpha, PngContext* context) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context, png_fail, png_warn);
  if (!png) {
    std::snprintf(context->error, kErrorCapacity, "%s", "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(context->error, kErrorCapacity, "%s", "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, context, png_write_bytes, png_flush);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---------------------------------------------------------------- JPEG

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char error[kErrorCapacity];
};

void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  char text[JMSG_LENGTH_MAX] = {0};
  (*info->err->format_message)(info, text);
  std::snprintf(error->error, kErrorCapacity, "%s", text);
  std::longjmp(error->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// `rgb` holds `height` rows of `width * 3` bytes. On success `*out` and
// `*out_size` are the malloc'd JPEG stream.
bool jpeg_encode_rgb(const unsigned char* rgb, std::uint32_t width, std::uint32_t height, int quality,
                     unsigned density, unsigned char** out, unsigned long* out_size, JpegError* error) {
  jpeg_compress_struct info;
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&error->manager);
  error->manager.error_exit = jpeg_fail;
  error->manager.emit_message = jpeg_quiet;
  if (setjmp(error->jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.write_JFIF_header = TRUE;
  info.density_unit = 1;  // dots per inch
  info.X_density = static_cast<UINT16>(density);
  info.Y_density = static_cast<UINT16>(density);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// ---------------------------------------------------------------- TIFF

struct TiffStream {
  std::vector<unsigned char> bytes;
  std::size_t position = 0;
  std::string error;
};

tmsize_t tiff_read(thandle_t handle, void* data, tmsize_t size) {
  auto* s = static_cast<TiffStream*>(handle);
  if (size < 0 || s->position >= s->bytes.size()) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(size), s->bytes.size() - s->position);
  std::memcpy(data, s->bytes.data() + s->position, n);
  s->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t tiff_write(thandle_t handle, void* data, tmsize_t size) {
  auto* s = static_cast<TiffStream*>(handle);
  if (size < 0) return -1;
  try {
    const std::size_t n = static_cast<std::size_t>(size);
    if (s->position + n > s->bytes.size()) s->bytes.resize(s->position + n);
    if (n) std::memcpy(s->bytes.data() + s->position, data, n);
    s->position += n;
  } catch (...) {
    return -1;
  }
  return size;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<TiffStream*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->position;
  else if (whence == SEEK_END) base = s->bytes.size();
  const std::uint64_t target = base + offset;
  if (target > (1ull << 40)) return static_cast<toff_t>(-1);
  s->position = static_cast<std::size_t>(target);
  return target;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffStream*>(handle)->bytes.size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* s = static_cast<TiffStream*>(user_data);
  if (s->error.empty()) {
    char text[kErrorCapacity];
    std::vsnprintf(text, sizeof text, format, args);
    s->error = text;
  }
  return 1;  // handled: nothing goes to the process-wide handler
}

// The TIFF library is opened when a TIFF is first written: every other run
// is spared loading it and the codec libraries it depends on.
struct TiffApi {
  decltype(&::TIFFOpenOptionsAlloc) TIFFOpenOptionsAlloc;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) TIFFOpenOptionsSetErrorHandlerExtR;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) TIFFOpenOptionsSetWarningHandlerExtR;
  decltype(&::TIFFClientOpenExt) TIFFClientOpenExt;
  decltype(&::TIFFOpenOptionsFree) TIFFOpenOptionsFree;
  decltype(&::TIFFSetField) TIFFSetField;
  decltype(&::TIFFDefaultStripSize) TIFFDefaultStripSize;
  decltype(&::TIFFWriteScanline) TIFFWriteScanline;
  decltype(&::TIFFFlush) TIFFFlush;
  decltype(&::TIFFClose) TIFFClose;
};

// The library's functions, or why they are missing.
const std::expected<TiffApi, std::string>& tiff_api() {
  static const std::expected<TiffApi, std::string> api = []() -> std::expected<TiffApi, std::string> {
    static support::OnDemandLibrary library(SARNITEX_TIFF_SONAME);
    if (!library.available()) return std::unexpected("the TIFF library could not be opened: " + library.failure());
    TiffApi a{};
    std::string missing;
    auto get = [&](auto& slot, const char* name) {
      slot = library.fn<std::remove_reference_t<decltype(slot)>>(name);
      if (!slot && missing.empty()) missing = std::string("the TIFF library lacks ") + name;
    };
    get(a.TIFFOpenOptionsAlloc, "TIFFOpenOptionsAlloc");
    get(a.TIFFOpenOptionsSetErrorHandlerExtR, "TIFFOpenOptionsSetErrorHandlerExtR");
    get(a.TIFFOpenOptionsSetWarningHandlerExtR, "TIFFOpenOptionsSetWarningHandlerExtR");
    get(a.TIFFClientOpenExt, "TIFFClientOpenExt");
    get(a.TIFFOpenOptionsFree, "TIFFOpenOptionsFree");
    get(a.TIFFSetField, "TIFFSetField");
    get(a.TIFFDefaultStripSize, "TIFFDefaultStripSize");
    get(a.TIFFWriteScanline, "TIFFWriteScanline");
    get(a.TIFFFlush, "TIFFFlush");
    get(a.TIFFClose, "TIFFClose");
    if (!missing.empty()) return std::unexpected(std::move(missing));
    return a;
  }();
  return api;
}

std::expected<support::Bytes, std::string> encode_tiff(const std::uint8_t* pixels, std::uint32_t width,
                                                       std::uint32_t height, int channels, float dpi) {
  const std::expected<TiffApi, std::string>& loaded = tiff_api();
  if (!loaded) return std::unexpected("the page image could not be encoded as TIFF: " + loaded.error());
  const TiffApi& t = *loaded;
  TiffStream stream;
  TIFFOpenOptions* options = t.TIFFOpenOptionsAlloc();
  if (!options) return std::unexpected("the page image could not be encoded as TIFF: out of memory");
  t.TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &stream);
  t.TIFFOpenOptionsSetWarningHandlerExtR(options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; },
                                       nullptr);
  TIFF* tiff = t.TIFFClientOpenExt("page", "w", &stream, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                 tiff_map, tiff_unmap, options);
  t.TIFFOpenOptionsFree(options);
  const auto failed = [&stream]() {
    return std::unexpected("the page image could not be encoded as TIFF: " +
                           (stream.error.empty() ? std::string("write failed") : stream.error));
  };
  if (!tiff) return failed();
  bool ok = t.TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && t.TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
            t.TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && t.TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels) &&
            t.TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            t.TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            t.TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            t.TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            t.TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            t.TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            t.TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi) && t.TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi) &&
            t.TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, t.TIFFDefaultStripSize(tiff, 0));
  if (ok && channels == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    ok = t.TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  for (std::uint32_t y = 0; ok && y < height; ++y)
    ok = t.TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(pixels + stride * y), y, 0) == 1;
  if (ok) ok = t.TIFFFlush(tiff) == 1;
  t.TIFFClose(tiff);
  if (!ok || !stream.error.empty()) return failed();
  return std::move(stream.bytes);
}

const char* format_name(PageImageFormat format) {
  switch (format) {
    case PageImageFormat::Png: return "PNG";
    case PageImageFormat::Jpeg: return "JPEG";
    case PageImageFormat::Tiff: return "TIFF";
  }
  return "an image";
}

}  // namespace

void unpremultiply_rgba(std::uint8_t* rgba, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    std::uint8_t* p = rgba + i * 4;
    const unsigned a = p[3];
    if (a == 255) continue;
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
  }
}

std::expected<support::Bytes, std::string> encode_page_image(std::uint32_t width, std::uint32_t height,
                                                              const std::uint8_t* rgba, std::size_t byte_length,
                                                              PageImageFormat format, float dots_per_inch,
                                                              int jpeg_quality) {
  const std::string prefix = std::string("the page image could not be encoded as ") + format_name(format) + ": ";
  if (format != PageImageFormat::Png && format != PageImageFormat::Jpeg && format != PageImageFormat::Tiff)
    return std::unexpected("the page image format " + std::to_string(static_cast<int>(format)) + " is not known");
  if (width == 0 || height == 0) return std::unexpected(prefix + "the image is empty");
  const std::uint64_t pixel_count = std::uint64_t{width} * height;
  if (pixel_count > std::numeric_limits<std::size_t>::max() / 4 || byte_length != pixel_count * 4 || !rgba)
    return std::unexpected(prefix + "the pixel buffer holds " + std::to_string(byte_length) + " bytes, not " +
                           std::to_string(pixel_count) + " pixels of 4 bytes");
  if (format == PageImageFormat::Jpeg && (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION))
    return std::unexpected(prefix + "JPEG images are at most " + std::to_string(JPEG_MAX_DIMENSION) +
                           " pixels on a side");
  if (format != PageImageFormat::Png && !(std::isfinite(dots_per_inch) && dots_per_inch > 0))
    return std::unexpected(prefix + "the resolution must be a positive number");

  try {
    std::vector<std::uint8_t> pixels(rgba, rgba + byte_length);
    unpremultiply_rgba(pixels.data(), static_cast<std::size_t>(pixel_count));
    bool opaque = true;
    for (std::size_t i = 3; i < pixels.size(); i += 4)
      if (pixels[i] != 255) {
        opaque = false;
        break;
      }
    // JPEG has no alpha: every pixel is composited over white.
    if (format == PageImageFormat::Jpeg && !opaque) {
      for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        for (int c = 0; c < 3; ++c)
          pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 255u * (255u - a) + 127u) / 255u);
        pixels[i + 3] = 255;
      }
      opaque = true;
    }
    const int channels = opaque ? 3 : 4;
    if (opaque) {  // pack RGBA to RGB in place
      std::size_t to = 0;
      for (std::size_t from = 0; from < pixels.size(); from += 4, to += 3) {
        pixels[to] = pixels[from];
        pixels[to + 1] = pixels[from + 1];
        pixels[to + 2] = pixels[from + 2];
      }
      pixels.resize(to);
    }
    const std::size_t stride = static_cast<std::size_t>(width) * channels;

    switch (format) {
      case PageImageFormat::Png: {
        std::vector<png_bytep> rows(height);
        for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + stride * y;
        CBuffer out;
        PngContext context{&out, {0}};
        const bool ok = png_encode_rows(rows.data(), width, height, channels == 4, &context);
        if (!ok) {
          std::free(out.data);
          return std::unexpected(prefix + context.error);
        }
        return take_c_buffer(out);
      }
      case PageImageFormat::Jpeg: {
        unsigned char* out = nullptr;
        unsigned long out_size = 0;
        JpegError error{};
        const int quality = std::clamp(jpeg_quality, 1, 100);
        const unsigned density = static_cast<unsigned>(std::clamp(std::lround(dots_per_inch), 1l, 65535l));
        const bool ok = jpeg_encode_rgb(pixels.data(), width, height, quality, density, &out, &out_size, &error);
        if (!ok) {
          std::free(out);
          return std::unexpected(prefix + error.error);
        }
        support::Bytes bytes(out, out + out_size);
        std::free(out);
        return bytes;
      }
      case PageImageFormat::Tiff: return encode_tiff(pixels.data(), width, height, channels, dots_per_inch);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(prefix + "out of memory");
  }
  return std::unexpected(prefix + "unknown format");
}

}  // namespace sarnitex::engine

namespace sarnitex::engine {

support::SharedBytes prepare_render_bytes(const support::SharedBytes& bytes, const std::optional<std::string>&) {
  return bytes;
}

}  // namespace sarnitex::engine
