// shading_probe: a test-only tool that paints the `sh` operations of a
// page the way the page renderer paints shadings: every pixel centre of
// the page sampled on a white background and written as a PPM, for
// comparison with other renderers. Content is read as a flat list of
// `q`, `Q`, `cm` and `sh`; anything else is skipped.
//
//   shading_probe FILE --out OUT.ppm [--page N] [--dpi D] [--gradients]
//
// With --gradients, an axial or radial shading that `build_gradient`
// answers for is painted through its stops instead.
// Exit status 1 when the file or page cannot be opened, 2 on usage.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "maldrin_interpret/gradient.hpp"
#include "maldrin_interpret/pattern.hpp"
#include "maldrin_interpret/shading_encode.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"

namespace {

using namespace sarnitex;
namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

int usage() {
  std::fputs("usage: shading_probe FILE --out OUT.ppm [--page N] [--dpi D] [--gradients]\n", stderr);
  return 2;
}

std::string page_content(const ms::SyntaxDict& page) {
  ms::PageContentReader reader = ms::maldrin_page_content_data(page);
  support::Bytes bytes;
  while (reader.read(bytes, 1 << 20) > 0) {
  }
  return std::string(bytes.begin(), bytes.end());
}

struct Op {
  std::string op;
  std::vector<double> numbers;
  std::string name;
};

std::vector<Op> operations(const std::string& text) {
  std::vector<Op> out;
  Op current;
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (std::isspace(static_cast<unsigned char>(ch))) {
      ++i;
      continue;
    }
    if (ch == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && !std::strchr("/[]()<>%", text[j]))
      ++j;
    const std::string token = text.substr(i, j - i);
    i = j;
    if (token[0] == '/') {
      current.name = token.substr(1);
    } else if (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '.' ||
               token[0] == '+') {
      current.numbers.push_back(std::strtod(token.c_str(), nullptr));
    } else {
      current.op = token;
      out.push_back(std::move(current));
      current = Op();
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, out_path;
  double dpi = 72;
  std::size_t page_number = 1;
  bool gradients = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out_path = argv[++i];
    else if (a == "--dpi" && i + 1 < argc) dpi = std::strtod(argv[++i], nullptr);
    else if (a == "--page" && i + 1 < argc) page_number = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--gradients") gradients = true;
    else if (file.empty() && a[0] != '-') file = a;
    else return usage();
  }
  if (file.empty() || out_path.empty() || !(dpi > 0) || page_number == 0) return usage();

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "shading_probe: cannot read %s\n", file.c_str());
    return 1;
  }
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const support::SharedBytes data(std::move(bytes));
  const auto state = std::make_shared<ms::SyntaxFileState>(data);
  auto loaded = ms::maldrin_load_document(data, {}, state);
  if (!loaded) {
    std::fprintf(stderr, "shading_probe: cannot open %s\n", file.c_str());
    return 1;
  }
  std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(loaded->document);
  if (!pages || pages->pages.size() < page_number) {
    std::fprintf(stderr, "shading_probe: %s has no page %zu\n", file.c_str(), page_number);
    return 1;
  }
  const ms::SyntaxPage& page = pages->pages[page_number - 1];
  const ms::SyntaxRect& box = page.crop_box;
  const double scale = dpi / 72.0;
  const auto width = static_cast<std::uint32_t>(std::ceil((box.x1 - box.x0) * scale - 1e-6));
  const auto height = static_cast<std::uint32_t>(std::ceil((box.y1 - box.y0) * scale - 1e-6));
  const bezier::Affine device{scale, 0, 0, -scale, -box.x0 * scale, box.y1 * scale};
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3, 255);

  mi::InterpreterCache cache = mi::new_interpreter_cache();
  mi::DefaultColorSpaces defaults;
  mi::ColorSpaceContext colors{page.resources, &defaults, cache};
  std::vector<bezier::Affine> ctm{device};
  std::size_t painted = 0, native = 0;
  for (const Op& op : operations(page_content(page.dict))) {
    if (op.op == "q") {
      ctm.push_back(ctm.back());
    } else if (op.op == "Q") {
      if (ctm.size() > 1) ctm.pop_back();
    } else if (op.op == "cm" && op.numbers.size() >= 6) {
      const auto& n = op.numbers;
      const std::size_t k = n.size() - 6;
      ctm.back() = ctm.back() * bezier::Affine{n[k], n[k + 1], n[k + 2], n[k + 3], n[k + 4], n[k + 5]};
    } else if (op.op == "sh" && !op.name.empty()) {
      const mi::SharedPattern pattern = mi::sh_pattern(op.name, colors);
      if (!pattern) continue;
      mi::ShadingPattern sp = std::get<mi::ShadingPattern>(pattern->value);
      sp.matrix = ctm.back() * sp.matrix;
      std::optional<std::vector<bezier::PathEl>> clip;
      if (sp.shading->clip_path) {
        clip = *sp.shading->clip_path;
        for (bezier::PathEl& el : *clip)
          for (int i = 0; i < el.point_count(); ++i) el.p[i] = sp.matrix.apply(el.p[i]);
      }
      const bezier::Rect area{0, 0, double(width), double(height)};
      const mi::EncodedShading encoded = mi::encode_shading(sp, area);
      ++painted;
      if (gradients) {
        if (std::optional<mi::GradientPaint> g = mi::build_gradient(encoded, area, 0.01f)) {
          mi::paint_gradient_rgb(*g, rgb, width, height, clip ? &*clip : nullptr);
          ++native;
          continue;
        }
      }
      mi::sample_fill_rgb(encoded, rgb, width, height, clip ? &*clip : nullptr);
    }
  }
  std::ofstream out(out_path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  if (!out) {
    std::fprintf(stderr, "shading_probe: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::printf("shadings %zu native %zu size %ux%u\n", painted, native, width, height);
  return 0;
}
