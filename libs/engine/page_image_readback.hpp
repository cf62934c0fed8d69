#pragma once
// Reading encoded page images back, for the encoder's tests and fuzz
// target: PNG through libpng's simplified reader, TIFF through libtiff over
// memory, JPEG's size and density through libjpeg. Not for untrusted use.
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jpeglib.h>

namespace sarnitex::engine::readback {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // unassociated RGBA8, rows from the top
  int channels = 0;                // as stored in the file
  float x_resolution = 0;
  float y_resolution = 0;
};

inline std::optional<Image> read_png(const std::vector<std::uint8_t>& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

struct TiffMemory {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position = 0;
};

inline std::optional<Image> read_tiff(const std::vector<std::uint8_t>& bytes) {
  TiffMemory memory{&bytes};
  auto read = [](thandle_t h, void* data, tmsize_t size) -> tmsize_t {
    auto* m = static_cast<TiffMemory*>(h);
    if (size < 0 || m->position >= m->bytes->size()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes->size() - m->position);
    std::memcpy(data, m->bytes->data() + m->position, n);
    m->position += n;
    return static_cast<tmsize_t>(n);
  };
  auto write = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
  auto seek = [](thandle_t h, toff_t offset, int whence) -> toff_t {
    auto* m = static_cast<TiffMemory*>(h);
    std::uint64_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->bytes->size() : 0;
    m->position = static_cast<std::size_t>(base + offset);
    return m->position;
  };
  auto close = [](thandle_t) { return 0; };
  auto size = [](thandle_t h) -> toff_t { return static_cast<TiffMemory*>(h)->bytes->size(); };
  auto map = [](thandle_t, void**, toff_t*) { return 0; };
  auto unmap = [](thandle_t, void*, toff_t) {};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; },
                                     nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; },
                                       nullptr);
  TIFF* tiff = TIFFClientOpenExt("page", "r", &memory, read, write, seek, close, size, map, unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff) return std::nullopt;
  Image out;
  std::uint16_t samples = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &out.x_resolution);
  TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &out.y_resolution);
  out.channels = samples;
  // 8-bit contiguous RGB or RGBA as the encoder writes it, read as stored
  // (libtiff's RGBA reader would premultiply unassociated alpha).
  std::uint16_t bits = 0, planar = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  bool ok = out.width && out.height && bits == 8 && planar == PLANARCONFIG_CONTIG && (samples == 3 || samples == 4) &&
            static_cast<std::size_t>(TIFFScanlineSize(tiff)) == std::size_t{out.width} * samples;
  if (ok) {
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    std::vector<std::uint8_t> row(std::size_t{out.width} * samples);
    for (std::uint32_t y = 0; ok && y < out.height; ++y) {
      ok = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
      for (std::uint32_t x = 0; ok && x < out.width; ++x) {
        std::uint8_t* p = &out.rgba[(std::size_t{y} * out.width + x) * 4];
        for (int c = 0; c < 3; ++c) p[c] = row[std::size_t{x} * samples + c];
        p[3] = samples == 4 ? row[std::size_t{x} * samples + 3] : 255;
      }
    }
  }
  TIFFClose(tiff);
  if (!ok) return std::nullopt;
  return out;
}

// Size, components and JFIF density of a JPEG; its pixels are not decoded.
struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  int density_unit = 0;
  int x_density = 0;
  int y_density = 0;
};

inline std::optional<JpegHeader> read_jpeg_header(const std::vector<std::uint8_t>& bytes) {
  struct Error {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  Error error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<Error*>(i->err)->jump, 1); };
  error.manager.emit_message = [](j_common_ptr, int) {};
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  JpegHeader h{info.image_width, info.image_height, info.num_components, info.density_unit, info.X_density,
               info.Y_density};
  jpeg_destroy_decompress(&info);
  return h;
}

}  // namespace sarnitex::engine::readback
