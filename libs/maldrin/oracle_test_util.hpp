#pragma once
// Pages drawn on the raster device and by a peer program from the same
// one-page document, compared pixel by pixel over white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "maldrin/device_test_util.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::maldrin::testing {

// The first page of `pdf` drawn on a raster device of w by h pixels at
// `scale` pixels per point (`keep`: on the caller's device instead), RGB
// over white, rows top to bottom.
inline std::vector<std::uint8_t> draw_first_page(const std::string& pdf, double scale, int page_height, int w, int h,
                                                 RasterDevice* keep = nullptr) {
  const support::SharedBytes file(support::to_bytes(pdf));
  auto loaded = maldrin_syntax::maldrin_load_document(file, {});
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return {};
  std::optional<maldrin_syntax::SyntaxPageList> pages = maldrin_syntax::maldrin_page_list(loaded->document);
  EXPECT_TRUE(pages && !pages->pages.empty());
  if (!pages || pages->pages.empty()) return {};
  const maldrin_syntax::SyntaxPage& page = pages->pages[0];
  RasterDevice own = make_device(w, h);
  RasterDevice& device = keep ? *keep : own;
  maldrin_interpret::InterpreterContext context = maldrin_interpret::InterpreterContext::create(
      {scale, 0, 0, -scale, 0, scale * page_height}, {0, 0, double(w), double(h)}, maldrin_interpret::new_interpreter_cache(),
      pages->document.data(), maldrin_interpret::InterpreterSettings{});
  maldrin_syntax::PageContentReader content = maldrin_syntax::maldrin_page_content_data(page.dict);
  device.push_group_layer(nullptr, 0, 1.0f);
  context.save_state();
  maldrin_interpret::interpret(content, page.resources, context, device);
  while (context.levels() > 1) context.restore_state(device);
  device.pop_transparency_group();
  const Pixels p = render(device);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < p.data.size(); i += 4)
    for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(p.data[i + c] + 255 - p.data[i + 3]));
  return rgb;
}

// The page drawn by a peer program ("mutool" or "pdftoppm") at `dpi`, RGB.
inline std::vector<std::uint8_t> draw_peer(const std::string& peer, const std::string& pdf,
                                           const testsupport::TempDir& dir, int dpi) {
  testsupport::write_file(dir.file("in.pdf"), pdf);
  const testsupport::ProcessResult r =
      peer == "mutool"
          ? testsupport::run_process({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o", dir.file("out.ppm"), dir.file("in.pdf")})
          : testsupport::run_process({"pdftoppm", "-r", std::to_string(dpi), "-singlefile", dir.file("in.pdf"), dir.file("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string ppm = testsupport::read_file(dir.file("out.ppm"));
  // P6 header: magic, width, height, maximum, one white-space byte.
  std::size_t pos = 0;
  int fields = 0;
  while (fields < 4 && pos < ppm.size()) {
    while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    ++fields;
  }
  ++pos;
  return std::vector<std::uint8_t>(ppm.begin() + static_cast<std::ptrdiff_t>(std::min(pos, ppm.size())), ppm.end());
}

struct Difference {
  double mae = 0;  // mean absolute difference of the channels
  double d32 = 0;  // percent of pixels with a channel off by more than 32
};

inline Difference compare(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs) {
  if (ours.size() != theirs.size() || ours.empty()) return {255, 100};
  double total = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < ours.size(); i += 3) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int(ours[i + c]) - int(theirs[i + c]));
      total += d;
      largest = std::max(largest, d);
    }
    off += largest > 32;
  }
  return {total / ours.size(), 100.0 * off / (ours.size() / 3)};
}

}  // namespace sarnitex::maldrin::testing
