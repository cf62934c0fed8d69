// image_probe: decodes image objects of a PDF the way the page renderer
// does and writes the pixels as PGM/PPM (test-only, never installed).
//
//   image_probe FILE OUTDIR OBJ[:m] ...
//
// OBJ is an object number (generation 0); ":m" decodes it as the mask of
// another image (a soft mask or a stencil mask stream). For every object one
// line: "obj N decoded=WxH pixels=gray|rgb cs=Family(n) bpc=B mask=yes|no"
// (with " matte" when its soft mask un-premultiplies the colours)
// or "obj N decoded=none", and OUTDIR/N.pgm|ppm (OUTDIR/N-mask.pgm for the
// image's own mask).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "maldrin_interpret/image_cache.hpp"
#include "maldrin_interpret/image_mask.hpp"
#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/file_state.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"

namespace mi = sarnitex::maldrin_interpret;
namespace ms = sarnitex::maldrin_syntax;
namespace support = sarnitex::support;

namespace {

void write_pnm(const std::string& path, const char* magic, std::uint32_t w, std::uint32_t h,
               const support::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << magic << "\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: image_probe FILE OUTDIR OBJ[:m] ...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "image_probe: cannot read %s\n", argv[1]);
    return 1;
  }
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const support::SharedBytes file(std::move(bytes));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  if (auto loaded = ms::maldrin_load_document(file, {}, state)) document = loaded->document;
  if (!document)
    if (auto rebuilt = ms::maldrin_load_by_repair(file, {}, state)) document = std::move(*rebuilt);
  if (!document) {
    std::fprintf(stderr, "image_probe: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string outdir = argv[2];
  mi::InterpreterCache cache = mi::new_interpreter_cache();
  int warnings = 0;
  auto sink = std::make_shared<const mi::WarningSink>([&warnings](mi::InterpreterWarning) { ++warnings; });
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    const bool as_mask = arg.size() > 2 && arg.substr(arg.size() - 2) == ":m";
    if (as_mask) arg.resize(arg.size() - 2);
    const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(arg));
    std::printf("obj %u", number);
    auto r = ms::resolve_object<ms::SyntaxStream>(document->context(), ms::SyntaxObjRef{number, 0});
    if (!r.is_value()) {
      std::printf(" decoded=none\n");
      continue;
    }
    std::optional<mi::ImageXObject> image =
        mi::ImageXObject::create(r.value(), sink, cache, std::nullopt, std::nullopt, nullptr);
    if (!image) {
      std::printf(" decoded=none\n");
      continue;
    }
    const std::string base = outdir + "/" + std::to_string(number);
    if (as_mask || image->decode_as_mask) {
      image->decode_as_mask = true;
      image->mask_of_image = !image->image_mask;
      std::optional<mi::MaskImage> mask = mi::decode_mask(*image, std::nullopt);
      if (!mask) {
        std::printf(" decoded=none\n");
        continue;
      }
      std::printf(" decoded=%ux%u pixels=gray mask=%s\n", mask->width, mask->height,
                  image->image_mask ? "stencil" : "smask");
      write_pnm(base + ".pgm", "P5", mask->width, mask->height, mask->data);
      continue;
    }
    std::optional<mi::RawImageData> raw = mi::decode_image_samples(*image, std::nullopt);
    std::optional<mi::DecodedImage> decoded = mi::parse_image_xobject(*image, std::nullopt);
    if (!raw || !decoded) {
      std::printf(" decoded=none\n");
      continue;
    }
    const bool gray = decoded->pixels.kind == mi::ImagePixels::Gray;
    std::optional<ms::SyntaxStream> smask = image->dict().get<ms::SyntaxStream>("SMask");
    const bool matte = smask && smask->dict().contains_key("Matte");
    std::printf(" decoded=%ux%u pixels=%s cs=%s(%u) bpc=%u mask=%s%s\n", decoded->width, decoded->height,
                gray ? "gray" : "rgb", std::string(mi::color_space_family(*raw->color_space)).c_str(),
                raw->color_space->num_components(), raw->bits_per_component, decoded->mask ? "yes" : "no",
                matte ? " matte" : "");
    write_pnm(base + (gray ? ".pgm" : ".ppm"), gray ? "P5" : "P6", decoded->width, decoded->height,
              decoded->pixels.bytes);
    if (decoded->mask)
      write_pnm(base + "-mask.pgm", "P5", decoded->mask->width, decoded->mask->height, decoded->mask->data);
  }
  return 0;
}
