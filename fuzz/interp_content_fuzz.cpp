// Page content from arbitrary bytes, run by the interpreter over a page
// whose resources offer one of everything: graphics states with alphas,
// blend modes, soft masks and fonts, colour spaces, tiling and shading
// patterns, a shading, forms (a knockout group and one that draws itself),
// an image and a stencil mask, and a hidden optional-content group. The
// first byte picks the device: the trace recorder, the recorder behind
// either fixed-paint device, or the null device.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "interp_trace_recorder.hpp"
#include "maldrin_interpret/fixed_paint.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/resources.hpp"

namespace {

namespace ms = sarnitex::maldrin_syntax;
namespace mi = sarnitex::maldrin_interpret;
using sarnitex::interp_trace::TraceOut;
using sarnitex::interp_trace::TraceRecorder;

std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

struct Page {
  ms::SyntaxDocument document;
  ms::SharedResources resources;
  std::shared_ptr<const mi::OptionalContent> optional_content;
};

const Page& page() {
  static const Page made = [] {
    std::string bytes = "%PDF-1.7\n";
    ms::SyntaxXrefMap entries;
    auto add = [&](std::uint32_t n, const std::string& body) {
      entries[{n, 0}] = ms::SyntaxXrefEntry::in_file(bytes.size());
      bytes += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /OCProperties << /OCGs [25 0 R 26 0 R] /D << /OFF [25 0 R] >> >> >>");
    add(2, stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8", "\x00\x80\xff\xff\x40\x00"));
    add(3, "[/ICCBased 4 0 R]");
    add(4, stream("/N 3 /Alternate /DeviceRGB", "abcd"));
    add(6, "<< /ExtGState << /A << /ca 0.5 /CA 0.3 /BM /Multiply >> /M << /SMask << /S /Luminosity /G 20 0 R /BC [0.5] >> >>"
           " /N << /SMask /None /LW 3 /D [[2 1] 0] /LC 1 >> /F << /Font [30 0 R 12] >> /T << /TR 2 0 R >> /K << /BM /Screen /ca 0 >> >>"
           " /ColorSpace << /CS0 3 0 R /Ix [/Indexed /DeviceRGB 2 <ff000000ff000000ff>] /Sep [/Separation /Spot /DeviceRGB 2 0 R]"
           " /Pat [/Pattern /DeviceRGB] /Lab [/Lab << /WhitePoint [0.95 1 1.09] >>] >>"
           " /Pattern << /P0 21 0 R /P1 27 0 R /P2 << /PatternType 2 /Shading 28 0 R >> >>"
           " /Shading << /Sh0 28 0 R /Sh1 << /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 1 1 5] /Function 2 0 R >> >>"
           " /XObject << /Fm 20 0 R /Fs 22 0 R /Im 23 0 R /Mk 24 0 R /Fk 29 0 R >>"
           " /Properties << /Off 25 0 R /On 26 0 R /Mem << /Type /OCMD /OCGs [25 0 R 26 0 R] /P /AnyOn >> >>"
           " /Font << /F1 30 0 R >> >>");
    add(20, stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Group << /S /Transparency /K true >>"
                   " /Resources << /ExtGState << /A << /ca 0.5 >> >> >>",
                   "/A gs 0 0 1 rg 5 5 20 20 re B 1 0 0 1 3 3 cm 0 0 10 10 re f"));
    add(21, stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                   "1 0 0 rg 0 0 5 5 re f"));
    add(22, stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Fs 22 0 R >> >>",
                   "0 0 1 1 re f /Fs Do"));
    add(23, stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                   std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12)));
    add(24, stream("/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true", std::string("\xaa\x55", 2)));
    add(25, "<< /Type /OCG /Name (off) >>");
    add(26, "<< /Type /OCG /Name (on) >>");
    add(27, stream("/PatternType 1 /PaintType 2 /TilingType 2 /BBox [0 0 4 4] /XStep 5 /YStep 5 /Resources << >>",
                   "0 0 2 2 re f"));
    add(28, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function 2 0 R /Extend [true false] >>");
    add(29, stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20] /OC 25 0 R /Group << /S /Transparency /I true /CS /DeviceCMYK >>",
                   "0 0 0 1 k 0 0 9 9 re f"));
    add(30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    Page p;
    p.document = ms::SyntaxDocument::from_table(
        sarnitex::support::SharedBytes(sarnitex::support::to_bytes(bytes)), entries, false);
    auto resources = ms::resolve_object<ms::SyntaxDict>(p.document.context(), ms::SyntaxObjRef{6, 0});
    auto catalog = ms::resolve_object<ms::SyntaxDict>(p.document.context(), ms::SyntaxObjRef{1, 0});
    p.resources = ms::maldrin_resources_with_parent(resources.value(), nullptr);
    p.optional_content = std::make_shared<const mi::OptionalContent>(
        mi::OptionalContent::from_catalog(catalog.is_value() ? &catalog.value() : nullptr, false, {}));
    return p;
  }();
  return made;
}

template <class Device>
void run(const std::uint8_t* data, std::size_t size, Device& device) {
  const Page& p = page();
  mi::InterpreterSettings settings;
  mi::InterpreterContext context = mi::InterpreterContext::create(
      {1, 0, 0, -1, 0, 200}, {0, 0, 200, 200}, mi::new_interpreter_cache(), p.document.data(), settings);
  context.optional_content = p.optional_content;
  ms::ContentLexer lexer(sarnitex::support::ByteView(data, size), true);
  mi::interpret(lexer, p.resources, context, device);
  sarnitex::interp_trace::end_page_run(context, device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0] % 4;
  ++data, --size;
  TraceOut out(nullptr);
  TraceRecorder recorder(out, pick != 0);
  const float rgb[3] = {1, 0, 0};
  const mi::Color red{mi::ColorSpace::device_rgb(), mi::ColorComponents(rgb, 3), 1};
  if (pick == 0 || pick == 3) {
    if (pick == 0) {
      run(data, size, recorder);
    } else {
      mi::NullDevice null;
      run(data, size, null);
    }
  } else if (pick == 1) {
    mi::Type3GlyphDevice<TraceRecorder> device(recorder, red);
    run(data, size, device);
  } else {
    mi::UncolouredPatternDevice<TraceRecorder> device(recorder, red);
    run(data, size, device);
  }
  // What the run opened it must have closed.
  if (recorder.open_clips() != 0 || recorder.open_layers() != 0) __builtin_trap();
  return 0;
}
