#pragma once
// Test helpers for the JBIG2 encoders: 1-bit images in PDF polarity, text-
// like pages of glyph shapes, a segment parser, and jbig2dec as the decoder
// that checks the streams.
#include <cctype>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::filters::jbig2_test {

using support::Bytes;

// Rows of ceil(width / 8) bytes, 1 white and 0 black, pad bits 0.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rows;
  std::size_t row_bytes() const { return (std::size_t{width} + 7) / 8; }
  void set_black(std::uint32_t x, std::uint32_t y) {
    rows[y * row_bytes() + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
  }
  bool black(std::uint32_t x, std::uint32_t y) const {
    return ((rows[y * row_bytes() + x / 8] >> (7 - x % 8)) & 1) == 0;
  }
  void stamp(const Jbig2ByteBitmap& b, std::uint32_t x, std::uint32_t y) {
    for (std::uint32_t j = 0; j < b.height; ++j)
      for (std::uint32_t i = 0; i < b.width; ++i)
        if (b.pixels[std::size_t{j} * b.width + i]) set_black(x + i, y + j);
  }
};

inline Image white(std::uint32_t w, std::uint32_t h) {
  Image img{w, h, {}};
  img.rows.assign(img.row_bytes() * h, 0xFF);
  if (w % 8 != 0)
    for (std::uint32_t y = 0; y < h; ++y)
      img.rows[(y + 1) * img.row_bytes() - 1] &= static_cast<std::uint8_t>(0xFF00u >> (w % 8));
  return img;
}

// A connected glyph-like shape: a full-height stem with bars and bumps
// attached to it, so that it is one 8-connected group.
inline Jbig2ByteBitmap glyph(std::mt19937& rng, std::uint32_t max_w = 14, std::uint32_t max_h = 18) {
  Jbig2ByteBitmap b;
  b.width = 4 + rng() % (max_w - 3);
  b.height = 6 + rng() % (max_h - 5);
  b.pixels.assign(std::size_t{b.width} * b.height, 0);
  auto set = [&](std::uint32_t x, std::uint32_t y) { b.pixels[std::size_t{y} * b.width + x] = 1; };
  const std::uint32_t stem = rng() % b.width;
  for (std::uint32_t y = 0; y < b.height; ++y) set(stem, y);
  for (int bar = 0; bar < 3; ++bar) {
    const std::uint32_t y = rng() % (b.height - 1);
    for (std::uint32_t x = 0; x < b.width; ++x) set(x, y);
    set(rng() % b.width, y + 1);  // a drop under the bar
  }
  for (std::uint32_t y = 0; y < b.height; ++y)
    if (rng() % 3 == 0) set(stem + 1 < b.width ? stem + 1 : stem - 1, y);
  for (std::uint32_t x = 0; x <= stem; ++x) set(x, b.height - 1);
  return b;
}

// A page of lines of glyphs drawn from `alphabet`, a gap of two or more
// white columns between neighbours so that each glyph stays one component.
inline Image text_page(std::uint32_t w, std::uint32_t h, const std::vector<Jbig2ByteBitmap>& alphabet,
                       std::mt19937& rng, std::uint32_t margin = 10) {
  Image img = white(w, h);
  std::uint32_t line_height = 0;
  for (const auto& g : alphabet) line_height = std::max(line_height, g.height);
  line_height += 4;
  for (std::uint32_t base = margin + line_height; base + margin < h; base += line_height) {
    std::uint32_t x = margin;
    for (;;) {
      const Jbig2ByteBitmap& g = alphabet[rng() % alphabet.size()];
      if (x + g.width + margin >= w) break;
      img.stamp(g, x, base - g.height);
      x += g.width + 2 + (rng() % 5 == 0 ? 6 : 0);
    }
  }
  return img;
}

// One segment as written: header fields and data.
struct Segment {
  std::uint32_t number = 0;
  std::uint8_t type = 0;
  bool retain = false;
  std::vector<std::uint32_t> references;
  std::vector<bool> reference_retain;
  std::uint8_t page = 0;
  Bytes data;
};

inline std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}

// Parses a sequence of segments with short (one-byte) references and page
// associations; throws std::out_of_range on a truncated stream.
inline std::vector<Segment> parse_segments(const Bytes& stream) {
  std::vector<Segment> out;
  std::size_t p = 0;
  while (p < stream.size()) {
    Segment s;
    s.number = be32(stream, p);
    s.type = stream.at(p + 4) & 0x3F;
    const std::uint8_t r = stream.at(p + 5);
    const unsigned count = r >> 5;
    s.retain = (r & 1) != 0;
    p += 6;
    for (unsigned i = 0; i < count; ++i) {
      s.references.push_back(stream.at(p++));
      s.reference_retain.push_back(((r >> (i + 1)) & 1) != 0);
    }
    s.page = stream.at(p++);
    const std::uint32_t len = be32(stream, p);
    p += 4;
    if (p + len > stream.size()) throw std::out_of_range("segment data past the end");
    s.data.assign(stream.begin() + static_cast<std::ptrdiff_t>(p),
                  stream.begin() + static_cast<std::ptrdiff_t>(p + len));
    p += len;
    out.push_back(std::move(s));
  }
  return out;
}

inline bool have_jbig2dec() { return testsupport::have_program("jbig2dec"); }

// Decodes an embedded stream (with its globals, if any) with jbig2dec and
// returns the page as PDF rows (1 white, pad bits 0), or nothing when the
// tool fails; `log` receives its messages.
inline std::optional<Image> jbig2dec(const Bytes& page, const Bytes* globals, std::string* log = nullptr) {
  testsupport::TempDir dir;
  std::vector<std::string> argv = {"jbig2dec", "-e", "-t", "pbm", "-o", dir.file("out.pbm")};
  if (globals != nullptr) {
    testsupport::write_file(dir.file("globals.jb2"), std::string(support::as_chars(*globals)));
    argv.push_back(dir.file("globals.jb2"));
  }
  testsupport::write_file(dir.file("page.jb2"), std::string(support::as_chars(page)));
  argv.push_back(dir.file("page.jb2"));
  const auto r = testsupport::run_process(argv);
  if (log != nullptr) *log = r.out + r.err;
  if (r.status != 0) return std::nullopt;
  const std::string pbm = testsupport::read_file(dir.file("out.pbm"));
  std::size_t pos = 0;
  auto token = [&]() {
    for (;;) {
      while (pos < pbm.size() && std::isspace(static_cast<unsigned char>(pbm[pos]))) ++pos;
      if (pos < pbm.size() && pbm[pos] == '#') {
        while (pos < pbm.size() && pbm[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    const std::size_t start = pos;
    while (pos < pbm.size() && !std::isspace(static_cast<unsigned char>(pbm[pos]))) ++pos;
    return pbm.substr(start, pos - start);
  };
  if (token() != "P4") return std::nullopt;
  const auto w = static_cast<std::uint32_t>(std::stoul(token()));
  const auto h = static_cast<std::uint32_t>(std::stoul(token()));
  ++pos;
  Image img = white(w, h);
  if (pbm.size() - pos < img.rows.size()) return std::nullopt;
  for (std::size_t i = 0; i < img.rows.size(); ++i)
    img.rows[i] &= static_cast<std::uint8_t>(~static_cast<unsigned char>(pbm[pos + i]));
  return img;
}

}  // namespace sarnitex::filters::jbig2_test
