// Image decoding: image-heavy documents made in-process (Flate RGB with a
// soft mask, Indexed, CMYK, 16-bit RGB, 1-bit gray, Lab, and a DCT photo
// encoded with libjpeg) decoded and converted on one thread, next to
// pdfimages writing PPM files of the same document to /dev/shm (counter
// "ratio": our time over pdfimages'). A cached redraw next to its decode,
// and the peak memory of a 16,384 × 16,384 8-bit Lab image above its data
// and output (measured in a child process).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "measured_run.hpp"
#include "maldrin_interpret/image_cache.hpp"
#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace {

namespace mi = sarnitex::maldrin_interpret;
namespace ms = sarnitex::maldrin_syntax;
using sarnitex::bench::children_cpu_seconds;
using sarnitex::bench::thread_cpu_seconds;

std::vector<std::uint8_t> photo(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  std::vector<std::uint8_t> v(std::size_t{w} * h * n);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < n; ++c)
        v[(std::size_t{y} * w + x) * n + c] = static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c % 3)) / 3 + ((x ^ y) & 15));
  return v;
}

std::string deflate(const std::vector<std::uint8_t>& in) {
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, in.data(), in.size(), 6);
  out.resize(size);
  return out;
}

std::string jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{c.next_scanline} * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  free(buf);
  jpeg_destroy_compress(&c);
  return out;
}

std::string stream(const std::string& entries, const std::string& data) {
  return "<< /Type /XObject /Subtype /Image " + entries + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream";
}

struct Corpus {
  ms::testing::TestDoc doc;
  std::vector<std::uint32_t> images;  // object numbers
  std::string file;                   // a whole PDF for pdfimages
};

// Objects 10 up: the images; 1 catalog, 2 pages, 3 page, 4 content.
Corpus& corpus(bool with_dct) {
  static Corpus all[2];
  Corpus& c = all[with_dct ? 1 : 0];
  if (!c.images.empty()) return c;
  const std::uint32_t w = 1600, h = 1200;
  std::vector<std::pair<std::uint32_t, std::string>> objects;
  const auto rgb = photo(w, h, 3);
  objects.push_back({11, stream("/Width 1600 /Height 1200 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                deflate(photo(w, h, 1)))});
  objects.push_back({10, stream("/Width 1600 /Height 1200 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 11 0 R "
                                "/Filter /FlateDecode",
                                deflate(rgb))});
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += static_cast<char>(i), palette += static_cast<char>(255 - i), palette += static_cast<char>(i / 2);
  objects.push_back({12, stream("/Width 1600 /Height 1200 /ColorSpace [/Indexed /DeviceRGB 255 <" + [&] {
                                  std::string hexs;
                                  for (unsigned char ch : palette) {
                                    char b[3];
                                    std::snprintf(b, 3, "%02X", ch);
                                    hexs += b;
                                  }
                                  return hexs;
                                }() + ">] /BitsPerComponent 8 /Filter /FlateDecode",
                                deflate(photo(w, h, 1)))});
  objects.push_back({13, stream("/Width 1600 /Height 1200 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /FlateDecode",
                                deflate(photo(w, h, 4)))});
  objects.push_back({14, stream("/Width 800 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /FlateDecode",
                                deflate(photo(800, 600, 6)))});
  objects.push_back({15, stream("/Width 2400 /Height 3200 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                                deflate(photo(300, 3200, 1)))});
  if (with_dct)
    objects.push_back({16, stream("/Width 1600 /Height 1200 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                  jpeg(rgb, w, h))});
  std::string content;
  for (const auto& [n, _] : objects)
    if (n != 11) {
      c.images.push_back(n);
      content += "q 100 0 0 100 0 0 cm /I" + std::to_string(n) + " Do Q\n";
    }
  std::string xobjects;
  for (std::uint32_t n : c.images) xobjects += "/I" + std::to_string(n) + " " + std::to_string(n) + " 0 R ";
  objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
  objects.push_back({2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"});
  objects.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << " +
                            xobjects + ">> >> >>"});
  objects.push_back({4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
  // The PDF file with a cross-reference table.
  std::string file = "%PDF-1.7\n";
  std::vector<std::size_t> offsets(20, 0);
  for (const auto& [n, body] : objects) {
    offsets[n] = file.size();
    file += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    c.doc.object(n, body);
  }
  const std::size_t xref = file.size();
  file += "xref\n0 20\n0000000000 65535 f \n";
  for (std::size_t i = 1; i < 20; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu %05d %c \n", offsets[i], offsets[i] ? 0 : 65535, offsets[i] ? 'n' : 'f');
    file += line;
  }
  file += "trailer\n<< /Size 20 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  c.file = std::move(file);
  return c;
}

std::vector<mi::ImageXObject> image_objects(Corpus& c, const ms::SyntaxDocument& document, mi::InterpreterCache cache,
                                            bool cached) {
  std::vector<mi::ImageXObject> out;
  for (std::uint32_t n : c.images) {
    auto r = ms::resolve_object<ms::SyntaxStream>(document.context(), ms::SyntaxObjRef{n, 0});
    std::optional<mi::ImageCacheRef> ref;
    if (cached) ref = mi::ImageCacheRef{cache.images(), 0};
    out.push_back(*mi::ImageXObject::create(r.value(), nullptr, cache, ref, std::nullopt, nullptr));
  }
  return out;
}

double pdfimages_seconds(const std::string& file) {
  const std::string path = "/dev/shm/sarnitex-image-bench.pdf";
  {
    std::ofstream out(path, std::ios::binary);
    out << file;
  }
  const double t0 = children_cpu_seconds();
  const int rc = std::system(("pdfimages " + path + " /dev/shm/sarnitex-image-bench-out").c_str());
  const double t1 = children_cpu_seconds();
  std::system("rm -f /dev/shm/sarnitex-image-bench-out-* /dev/shm/sarnitex-image-bench.pdf");
  return rc == 0 ? t1 - t0 : 0.0;
}

void decode_all(benchmark::State& state, bool with_dct) {
  Corpus& c = corpus(with_dct);
  const ms::SyntaxDocument document = c.doc.build();
  const auto images = image_objects(c, document, mi::new_interpreter_cache(), false);
  double ours = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    for (const auto& img : images) benchmark::DoNotOptimize(mi::decode_image_cached(img, std::nullopt));
    ours += thread_cpu_seconds() - t0;
    ++runs;
  }
  double peer = 0;
  for (int i = 0; i < 3; ++i) peer += pdfimages_seconds(c.file);
  peer /= 3;
  state.counters["ours_s"] = ours / runs;
  state.counters["pdfimages_s"] = peer;
  state.counters["ratio"] = peer > 0 ? ours / runs / peer : 0;
}

void BM_DecodeAllWithoutDct(benchmark::State& state) { decode_all(state, false); }
void BM_DecodeAllWithDct(benchmark::State& state) { decode_all(state, true); }
BENCHMARK(BM_DecodeAllWithoutDct)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeAllWithDct)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each image of the document without DCT decoded and converted alone (in
// document order: RGB with a soft mask, Indexed, CMYK, 16-bit RGB, 1-bit
// gray), to show where the time of the whole decode goes.
void BM_DecodeEach(benchmark::State& state) {
  Corpus& c = corpus(false);
  const ms::SyntaxDocument document = c.doc.build();
  const auto images = image_objects(c, document, mi::new_interpreter_cache(), false);
  const auto& img = images.at(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(mi::decode_image_cached(img, std::nullopt));
  state.SetLabel("object " + std::to_string(c.images.at(static_cast<std::size_t>(state.range(0)))));
}
BENCHMARK(BM_DecodeEach)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One image drawn again through the cache, next to its decode.
void BM_CachedRedraw(benchmark::State& state) {
  Corpus& c = corpus(false);
  const ms::SyntaxDocument document = c.doc.build();
  mi::InterpreterCache cache = mi::new_interpreter_cache();
  const auto images = image_objects(c, document, cache, true);
  const double t0 = thread_cpu_seconds();
  benchmark::DoNotOptimize(mi::decode_image_cached(images[0], std::nullopt));
  const double decode = thread_cpu_seconds() - t0;
  double hits = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const double t1 = thread_cpu_seconds();
    benchmark::DoNotOptimize(mi::decode_image_cached(images[0], std::nullopt));
    hits += thread_cpu_seconds() - t1;
    ++runs;
  }
  state.counters["redraw_over_decode"] = hits / runs / decode;
}
BENCHMARK(BM_CachedRedraw)->Unit(benchmark::kMicrosecond);

long rss_kb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// VmHWM: the peak resident size since the last reset through clear_refs.
long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    std::getline(in, key);
  }
  return 0;
}

// A 16,384 × 16,384 8-bit Lab image, unfiltered: the peak memory of its
// decode above the document and the output (goal: at most 64 MiB).
void BM_LabPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::uint32_t side = 16384;
      ms::testing::TestDoc doc;
      std::string data(std::size_t{side} * side * 3, '\0');
      for (std::size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i >> 12);
      doc.object(1, stream("/Width 16384 /Height 16384 /ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] "
                           "/BitsPerComponent 8",
                           data));
      std::string().swap(data);
      const ms::SyntaxDocument document = doc.build();
      doc.bytes.clear();
      doc.bytes.shrink_to_fit();
      auto r = ms::resolve_object<ms::SyntaxStream>(document.context(), ms::SyntaxObjRef{1, 0});
      auto img = mi::ImageXObject::create(r.value(), nullptr, mi::new_interpreter_cache(), std::nullopt,
                                          std::nullopt, nullptr);
      // The peak is counted from here: the document's bytes are resident.
      { std::ofstream("/proc/self/clear_refs") << "5"; }
      const long before = rss_kb();
      auto decoded = mi::parse_image_xobject(*img, std::nullopt);
      const double above = (static_cast<double>(peak_rss_kb()) - before) / 1024.0 -
                           (decoded ? static_cast<double>(decoded->pixels.bytes.size()) / (1 << 20) : 0.0);
      const ssize_t written = write(fds[1], &above, sizeof above);
      (void)written;
      _exit(0);
    }
    close(fds[1]);
    double above = -1;
    const ssize_t got = read(fds[0], &above, sizeof above);
    (void)got;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    state.counters["peak_above_output_MiB"] = above;
  }
}
BENCHMARK(BM_LabPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
