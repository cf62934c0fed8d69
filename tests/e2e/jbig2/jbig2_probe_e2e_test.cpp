// pdfprobe's JBIG2 modes: raw JBIG2 streams decoded with the decoder's own
// parse and page decode (--jbig2), and JBIG2Decode image XObjects decoded
// through the object layer and the renderer syntax layer (--image). Each
// page is checked against the image it was made from and, where jbig2dec
// is installed, against jbig2dec's PBM byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filters/ccitt_encode.hpp"
#include "filters/encode.hpp"
#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_util.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

namespace jt = filters::jbig2_test;
using support::Bytes;
using testsupport::PdfBuilder;
using testsupport::ProcessResult;
using testsupport::read_file;
using testsupport::run_process;
using testsupport::TempDir;
using testsupport::write_file;

ProcessResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::built_program("tests/tools/pdfprobe"));
  return run_process(args);
}

std::string text(const Bytes& b) { return std::string(support::as_chars(b)); }

// A small text-like page, its width not a multiple of 8.
jt::Image text_image(std::uint32_t seed, std::uint32_t width = 203, std::uint32_t height = 90) {
  std::mt19937 rng(seed);
  std::vector<filters::Jbig2ByteBitmap> alphabet;
  for (int i = 0; i < 12; ++i) alphabet.push_back(jt::glyph(rng));
  return jt::text_page(width, height, alphabet, rng, 6);
}

// The PBM jbig2dec writes for a page: P4, a set bit black, pad bits 0.
std::string pbm_of(const jt::Image& img) {
  std::string out = "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n";
  const std::size_t row_bytes = img.row_bytes();
  const auto pad = static_cast<std::uint8_t>(img.width % 8 == 0 ? 0xFF : 0xFF00u >> (img.width % 8));
  for (std::size_t i = 0; i < img.rows.size(); ++i)
    out += static_cast<char>(~img.rows[i] & ((i + 1) % row_bytes == 0 ? pad : 0xFF));
  return out;
}

Bytes generic_stream(const jt::Image& img) { return filters::encode_jbig2_generic(img.rows, img.width, img.height).value(); }

// Page information and one MMR-coded generic region over the whole page.
Bytes mmr_stream(const jt::Image& img) {
  const Bytes coded = filters::encode_ccitt_g4(img.rows, img.width, img.height).value();
  Bytes page_info, region, out;
  filters::write_page_info(page_info, img.width, img.height);
  filters::write_region_info(region, img.width, img.height, 0, 0);
  region.push_back(0x01);  // MMR
  region.insert(region.end(), coded.begin(), coded.end());
  filters::write_jbig2_segment(out, 1, 0, filters::kJbig2PageInformation, {}, false, page_info);
  filters::write_jbig2_segment(out, 1, 1, filters::kJbig2ImmediateLosslessGenericRegion, {}, false, region);
  return out;
}

// A standalone sequential file of one page: the file header, the page's
// segments, end of page and end of file.
Bytes standalone_file(const Bytes& embedded) {
  Bytes out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1};
  out.insert(out.end(), embedded.begin(), embedded.end());
  filters::write_jbig2_segment(out, 1, 2, 49, {}, false, {});  // end of page
  filters::write_jbig2_segment(out, 0, 3, 51, {}, false, {});  // end of file
  return out;
}

// Global data of one segment that every decoder skips: an extension
// segment of an unknown, non-necessary type.
Bytes skipped_globals() {
  Bytes out;
  filters::write_jbig2_segment(out, 0, 0, 62, {}, false, Bytes{0, 0, 0, 0});
  return out;
}

// jbig2dec's PBM of a stream (embedded unless it is a standalone file), or
// nothing when jbig2dec is missing or fails.
std::optional<std::string> jbig2dec_pbm(const TempDir& dir, const std::string& page_path, bool embedded,
                                        const std::string& globals_path = "") {
  if (!jt::have_jbig2dec()) return std::nullopt;
  const std::string out = dir.file("jbig2dec.pbm");
  std::vector<std::string> argv = {"jbig2dec", "-t", "pbm", "-o", out};
  if (embedded) argv.insert(argv.begin() + 1, "-e");
  if (!globals_path.empty()) argv.push_back(globals_path);
  argv.push_back(page_path);
  if (run_process(argv).status != 0) return std::nullopt;
  return read_file(out);
}

// A PBM with its pad bits cleared: they are no pixels, and jbig2dec leaves
// them as its page buffer has them.
std::string pixels_of(std::string pbm) {
  std::size_t pos = 3, w = 0, h = 0;
  if (!pbm.starts_with("P4\n") || std::sscanf(pbm.c_str() + pos, "%zu %zu", &w, &h) != 2) return pbm;
  pos = pbm.find('\n', pos);
  if (pos == std::string::npos || w == 0) return pbm;
  const std::size_t row_bytes = (w + 7) / 8;
  const auto pad = static_cast<char>(w % 8 == 0 ? 0xFF : 0xFF00u >> (w % 8));
  for (std::size_t y = 1; y <= h && pos + y * row_bytes < pbm.size(); ++y) pbm[pos + y * row_bytes] &= pad;
  return pbm;
}

std::string json(std::uint32_t w, std::uint32_t h, std::size_t segments, std::uint64_t work) {
  return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
         ",\"segments\":" + std::to_string(segments) + ",\"work\":" + std::to_string(work) + "}\n";
}

// The work of a page of one generic region covering it: the page's charge
// (height x (width + 4) + segments) and the region's (height x (width + 4)).
std::uint64_t one_region_work(const jt::Image& img, std::size_t segments) {
  return 2 * std::uint64_t{img.height} * (img.width + 4) + segments;
}

TEST(Jbig2Probe, RawStreamsDecodeToTheirPagesAsJbig2decDoes) {
  TempDir dir;
  struct Case {
    const char* name;
    jt::Image image;
    Bytes stream;
    std::size_t segments;
    bool embedded;
    std::optional<Bytes> globals;
  };
  const jt::Image a = text_image(1), b = text_image(2, 64, 40), c = text_image(3, 131, 77);
  std::vector<Case> cases;
  cases.push_back({"generic", a, generic_stream(a), 2, true, std::nullopt});
  cases.push_back({"generic, whole bytes", b, generic_stream(b), 2, true, std::nullopt});
  cases.push_back({"mmr", c, mmr_stream(c), 2, true, std::nullopt});
  cases.push_back({"standalone file", a, standalone_file(generic_stream(a)), 4, false, std::nullopt});
  cases.push_back({"with globals", b, generic_stream(b), 3, true, skipped_globals()});
  for (const Case& k : cases) {
    const std::string in = dir.file("page.jb2"), out = dir.file("out.pbm");
    write_file(in, text(k.stream));
    std::vector<std::string> args = {"--jbig2", in, "--out", out};
    std::string globals_path;
    if (k.globals) {
      globals_path = dir.file("globals.jb2");
      write_file(globals_path, text(*k.globals));
      args.insert(args.end(), {"--globals", globals_path});
    }
    const ProcessResult r = probe(args);
    ASSERT_EQ(r.status, 0) << k.name << ": " << r.err;
    EXPECT_EQ(r.out, json(k.image.width, k.image.height, k.segments, one_region_work(k.image, k.segments))) << k.name;
    const std::string pbm = read_file(out);
    EXPECT_EQ(pbm, pbm_of(k.image)) << k.name;
    if (auto theirs = jbig2dec_pbm(dir, in, k.embedded, globals_path)) {
      EXPECT_EQ(pbm, pixels_of(*theirs)) << k.name << ": differs from jbig2dec";
    }
  }
}

TEST(Jbig2Probe, TheBudgetBoundsThePageDecode) {
  TempDir dir;
  const jt::Image img = text_image(4, 40, 20);
  const std::string in = dir.file("page.jb2");
  write_file(in, text(generic_stream(img)));
  const std::uint64_t page_charge = std::uint64_t{img.height} * (img.width + 4) + 2;
  const std::uint64_t all = one_region_work(img, 2);
  const std::string too_much = "pdfprobe: a stream asks for too much decoding work (LimitError 8)\n";
  struct Case {
    std::uint64_t budget;
    bool decodes;
  };
  // The page's own charge leaves a grant of 0 for the region; the exact
  // total decodes and leaves nothing.
  for (const Case& k : {Case{page_charge - 1, false}, Case{page_charge, false}, Case{all - 1, false},
                        Case{all, true}, Case{all + 1000, true}}) {
    const ProcessResult r = probe({"--jbig2", in, "--budget", std::to_string(k.budget)});
    if (k.decodes) {
      EXPECT_EQ(r.status, 0) << k.budget << ": " << r.err;
      EXPECT_EQ(r.out, json(img.width, img.height, 2, all)) << k.budget;
    } else {
      EXPECT_EQ(r.status, 1) << k.budget;
      EXPECT_EQ(r.err, too_much) << k.budget;
      EXPECT_EQ(r.out, "") << k.budget;
    }
  }
}

TEST(Jbig2Probe, BadStreamsEndInTheDecodersErrors) {
  TempDir dir;
  const jt::Image img = text_image(5);
  const Bytes whole = generic_stream(img);
  Bytes huge;
  {
    Bytes info;
    filters::write_page_info(info, 100000, 100000);
    filters::write_jbig2_segment(huge, 1, 0, filters::kJbig2PageInformation, {}, false, info);
  }
  Bytes reserved_type = whole;
  reserved_type[4] = (reserved_type[4] & 0xC0) | 3;  // segment type 3 is reserved
  const Bytes globals = skipped_globals();
  struct Case {
    const char* name;
    Bytes stream;
    std::string err;
    std::optional<Bytes> globals = std::nullopt;
  };
  const Case cases[] = {
      {"truncated header", Bytes(whole.begin(), whole.begin() + 7), "unexpected end of input (UnexpectedEnd 0)"},
      {"a 100,000 x 100,000 page", huge, "a bitmap is larger than the decoder holds (LimitError 9)"},
      {"a reserved segment type", reserved_type, "unknown or reserved segment type (SegmentError 0)"},
      {"no page information", Bytes(whole.begin() + 30, whole.end()), "missing page information segment (FormatError 1)"},
      {"truncated globals", whole, "unexpected end of input (UnexpectedEnd 0)", Bytes(globals.begin(), globals.end() - 2)},
  };
  for (const Case& k : cases) {
    const std::string in = dir.file("bad.jb2"), out = dir.file("bad.pbm");
    write_file(in, text(k.stream));
    std::vector<std::string> args = {"--jbig2", in, "--out", out};
    if (k.globals) {
      write_file(dir.file("globals.jb2"), text(*k.globals));
      args.insert(args.end(), {"--globals", dir.file("globals.jb2")});
    }
    const ProcessResult r = probe(args);
    EXPECT_EQ(r.status, 1) << k.name;
    EXPECT_EQ(r.err, "pdfprobe: " + k.err + "\n") << k.name;
    EXPECT_EQ(r.out, "") << k.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << k.name;
  }
}

// A file with three JBIG2Decode images: 5 plain, 6 behind FlateDecode, 7 an
// MMR page; 8 has a page too large for the decoder and 9 damaged data; 10
// is image 5's samples under FlateDecode alone.
struct ImageFile {
  jt::Image plain, flated, mmr;
  Bytes plain_stream, mmr_stream;
  std::string bytes;
};

ImageFile image_file() {
  ImageFile f{text_image(6), text_image(7, 120, 33), text_image(8, 77, 50), {}, {}, {}};
  f.plain_stream = generic_stream(f.plain);
  f.mmr_stream = mmr_stream(f.mmr);
  const Bytes flated_jbig2 = generic_stream(f.flated);
  const Bytes flated = filters::encode(filters::Filter(filters::Filter::FlateDecode), {}, flated_jbig2).value();
  Bytes huge;
  {
    Bytes info;
    filters::write_page_info(info, 100000, 100000);
    filters::write_jbig2_segment(huge, 1, 0, filters::kJbig2PageInformation, {}, false, info);
  }
  const Bytes damaged(f.plain_stream.begin(), f.plain_stream.begin() + 40);
  auto image_dict = [](const jt::Image& img, const std::string& filter) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height " +
           std::to_string(img.height) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter " + filter;
  };
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
              "/Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R >> >> >>");
  b.stream(4, "", "q 203 0 0 90 0 0 cm /A Do Q\n");
  b.stream(5, image_dict(f.plain, "/JBIG2Decode"), text(f.plain_stream));
  b.stream(6, image_dict(f.flated, "[/FlateDecode /JBIG2Decode]"), text(flated));
  b.stream(7, image_dict(f.mmr, "/JBIG2Decode"), text(f.mmr_stream));
  b.stream(8, "/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceGray "
              "/BitsPerComponent 1 /Filter /JBIG2Decode",
           text(huge));
  b.stream(9, image_dict(f.plain, "/JBIG2Decode"), text(damaged));
  b.flate_stream(10, "/Type /XObject /Subtype /Image /Width " + std::to_string(f.plain.width) + " /Height " +
                         std::to_string(f.plain.height) + " /ColorSpace /DeviceGray /BitsPerComponent 1",
                 text(f.plain.rows));
  b.xref_table("/Root 1 0 R");
  f.bytes = b.str();
  return f;
}

TEST(Jbig2Probe, ImagesDecodeThroughBothReadersAsJbig2decDoes) {
  TempDir dir;
  const ImageFile f = image_file();
  const std::string pdf = dir.file("images.pdf");
  write_file(pdf, f.bytes);
  struct Case {
    const char* number;
    const jt::Image* image;
    const Bytes* raw;  // the JBIG2 data, for jbig2dec
  };
  const Bytes flated_raw = generic_stream(f.flated);
  const Case cases[] = {{"5", &f.plain, &f.plain_stream},
                        {"6", &f.flated, &flated_raw},
                        {"7", &f.mmr, &f.mmr_stream},
                        {"10", &f.plain, &f.plain_stream}};
  for (const Case& k : cases) {
    std::optional<std::string> theirs;
    {
      const std::string raw = dir.file("raw.jb2");
      write_file(raw, text(*k.raw));
      theirs = jbig2dec_pbm(dir, raw, true);
    }
    for (const std::vector<std::string>& reader : {std::vector<std::string>{}, {"--reader", "maldrin"}}) {
      const std::string label = std::string(k.number) + (reader.empty() ? " (object layer)" : " (maldrin)");
      const std::string out = dir.file("image.pbm");
      std::vector<std::string> args = {pdf, "--image", k.number, "--out", out};
      args.insert(args.end(), reader.begin(), reader.end());
      const ProcessResult r = probe(args);
      ASSERT_EQ(r.status, 0) << label << ": " << r.err;
      const std::string pbm = read_file(out);
      EXPECT_EQ(pbm, pbm_of(*k.image)) << label;
      if (theirs) {
        EXPECT_EQ(pbm, pixels_of(*theirs)) << label << ": differs from jbig2dec";
      }
    }
  }
}

TEST(Jbig2Probe, RefusedImagesSayWhy) {
  TempDir dir;
  const std::string pdf = dir.file("images.pdf");
  write_file(pdf, image_file().bytes);
  struct Case {
    const char* number;
    std::string object_layer;  // in the object layer's message
    std::string maldrin;       // the renderer syntax layer's refusal
  };
  const Case cases[] = {
      {"8", "a bitmap is larger than the decoder holds", "pdfprobe: image refused (1)\n"},
      {"9", "unexpected end of input", "pdfprobe: image refused (0)\n"},
  };
  for (const Case& k : cases) {
    const std::string out = dir.file("refused.pbm");
    const ProcessResult cos = probe({pdf, "--image", k.number, "--out", out});
    EXPECT_EQ(cos.status, 1) << k.number;
    EXPECT_NE(cos.err.find(k.object_layer), std::string::npos) << k.number << ": " << cos.err;
    const ProcessResult maldrin = probe({pdf, "--image", k.number, "--out", out, "--reader", "maldrin"});
    EXPECT_EQ(maldrin.status, 1) << k.number;
    EXPECT_EQ(maldrin.err, k.maldrin) << k.number;
    EXPECT_FALSE(std::filesystem::exists(out)) << k.number;
  }
}

}  // namespace
}  // namespace sarnitex
