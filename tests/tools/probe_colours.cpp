// pdfprobe's colour side, through the renderer syntax layer and the
// graphics interpretation library:
//   pdfprobe FILE --colours --page N [--password PW]
//     one line per colour operator of page N's own content (q and Q kept,
//     forms not entered): "<k> <op> <space> <components...> -> #rrggbbaa",
//     with " fallback" when the colour had to be painted in a fallback
//     colour;
//   with --patches OUT, a full unencrypted copy whose page N shows one
//     8 x 8 pt square per distinct colour (row-major from the top left,
//     painted with the fill form of the operator), and the lines of those
//     colours end "patch <i> <x> <y>": the square's centre pixel at 72 dpi;
//   pdfprobe FILE --function N X...   object N as a function at X...: its
//     outputs, or "nothing";
//   pdfprobe --icc PROFILE C...   C as fractions of 0..1 through the
//     profile: "bytes #rrggbb float #rrggbb", "srgb" or "unusable".
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "cos/writer.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/color_lookup.hpp"
#include "maldrin_interpret/function.hpp"
#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"
#include "probe.hpp"
#include "support/file_write.hpp"

namespace sarnitex::probe {

namespace {

namespace ms = sarnitex::maldrin_syntax;
namespace mi = sarnitex::maldrin_interpret;

int fail(const std::string& message) {
  std::fprintf(stderr, "pdfprobe: %s\n", message.c_str());
  return 1;
}

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::optional<double> parse_double(const std::string& s) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string hex_rgb(const std::uint8_t* rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return buf;
}

// The document through the syntax layer, repaired when its table fails.
std::optional<ms::SyntaxDocument> load(const std::string& path, const std::vector<std::string>& args,
                                       std::string& error) {
  auto data = support::read_file(path);
  if (!data) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  const std::string* password_arg = option_value(args, "--password");
  const support::ByteView password = password_arg ? support::as_bytes(*password_arg) : support::ByteView();
  const support::SharedBytes file(std::move(*data));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  auto loaded = ms::maldrin_load_document(file, password, state);
  if (loaded) {
    document = loaded->document;
  } else if (loaded.error().error) {
    error = "cannot load " + path;
    return std::nullopt;
  }
  if (!document || ms::maldrin_has_late_objects(file.view()))
    if (auto rebuilt = ms::maldrin_load_by_repair(file, password, state)) document = std::move(*rebuilt);
  if (!document) error = "cannot load " + path + ": no readable structure";
  return document;
}

std::string space_token(const mi::ColorSpace& s) {
  std::string out(mi::color_space_family(s));
  if (s.get_if<mi::IccBased>() || s.get_if<mi::DeviceN>()) out += "/" + std::to_string(s.num_components());
  const mi::ColorSpace* base = nullptr;
  if (const auto* p = s.get_if<mi::PatternSpace>()) base = p->underlying.get();
  if (const auto* i = s.get_if<mi::Indexed>()) base = i->base.get();
  if (const auto* sep = s.get_if<mi::Separation>()) base = sep->alternate.get();
  if (const auto* n = s.get_if<mi::DeviceN>()) base = n->alternate.get();
  if (base) out += "(" + std::string(mi::color_space_family(*base)) + ")";
  return out;
}

struct ColourState {
  mi::Color fill{mi::ColorSpace::device_gray(), {}, 1};
  mi::Color stroke{mi::ColorSpace::device_gray(), {}, 1};
  // The operand of the last cs / CS, written as a PDF name.
  std::string fill_name;
  std::string stroke_name;
};

constexpr std::size_t kMaxPatches = 4096;
constexpr std::size_t kPatchColumns = 64;
constexpr int kPatchSize = 8;

// A number in PDF syntax (no exponent).
std::string pdf_number(float v) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(v));
  std::string out = buf;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  if (out == "-0") out = "0";
  return out;
}

std::string pdf_name(std::string_view bytes) {
  std::string out = "/";
  for (unsigned char c : bytes) {
    if (c > 32 && c < 127 && ms::is_regular(c) && c != '#') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "#%02X", c);
      out += hex;
    }
  }
  return out;
}

// Page `n` (1-based) of the object layer's page tree: its object and the
// resources it inherits.
struct CosPage {
  cos::ObjectId id;
  cos::Dictionary dict;
  std::optional<cos::Object> resources;
};

void find_cos_page(const cos::Document& doc, const cos::Object& node_ref, std::optional<cos::Object> resources,
                   std::size_t& remaining, int depth, std::optional<CosPage>& found) {
  if (found || depth > 64) return;
  const auto id = node_ref.as_reference();
  cos::SharedObject node = doc.resolve(node_ref);
  const cos::Dictionary* dict = node ? node->as_dictionary() : nullptr;
  if (!dict) return;
  if (const cos::Object* r = dict->get("Resources")) resources = *r;
  if (const cos::Object* kids_obj = dict->get("Kids")) {
    cos::SharedObject kids = doc.resolve(*kids_obj);
    if (kids && kids->as_array()) {
      for (const cos::Object& kid : *kids->as_array()) find_cos_page(doc, kid, resources, remaining, depth + 1, found);
      return;
    }
  }
  if (--remaining == 0 && id) found = CosPage{*id, *dict, resources};
}

int write_patches(const std::string& path, const std::vector<std::string>& args, std::size_t page_number,
                  const std::string& target, const std::string& content, int width, int height) {
  auto data = support::read_file(path);
  if (!data) return fail("cannot read " + path);
  auto bytes = std::make_shared<const support::Bytes>(std::move(*data));
  std::optional<std::string> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;
  auto opened = cos::Document::open(bytes, std::move(password), cos::Document::kMaxDecodeLimit);
  if (!opened) return fail(opened.error().message());
  cos::Document doc = std::move(*opened);
  std::optional<CosPage> page;
  const cos::Object* root = doc.trailer.get("Root");
  cos::SharedObject catalog = root ? doc.resolve(*root) : nullptr;
  const cos::Object* pages = catalog && catalog->as_dictionary() ? catalog->as_dictionary()->get("Pages") : nullptr;
  std::size_t remaining = page_number;
  if (pages) find_cos_page(doc, *pages, std::nullopt, remaining, 0, page);
  if (!page) return fail("the object layer finds no page " + std::to_string(page_number));

  cos::Dictionary dict = page->dict;
  for (const char* key : {"CropBox", "Rotate", "UserUnit", "Group", "Annots", "BleedBox", "TrimBox", "ArtBox"})
    dict.remove(key);
  dict.set("MediaBox", cos::Object(cos::Array{cos::Object(0), cos::Object(0), cos::Object(width), cos::Object(height)}));
  if (page->resources) dict.set("Resources", *page->resources);
  const std::uint32_t contents = doc.add_object(cos::Object(cos::Stream::make(cos::Dictionary(), support::to_bytes(content))));
  dict.set("Contents", cos::Object::reference(contents, 0));
  if (auto r = doc.replace_object(page->id, cos::Object(std::move(dict))); !r) return fail(r.error().message());
  doc.remove_encryption();
  cos::SaveOptions options;
  auto file = support::AtomicFileWriter::create(target);
  if (!file) return fail(file.error());
  cos::FileSink sink(*file);
  if (auto saved = doc.save(options, sink); !saved) return fail(saved.error().message());
  if (auto w = file->commit(); !w) return fail(w.error());
  return 0;
}

int colours(const std::string& path, const std::vector<std::string>& args) {
  std::string error;
  auto document = load(path, args, error);
  if (!document) return fail(error);
  auto list = ms::maldrin_page_list(*document);
  if (!list) return fail(path + " has no pages");
  const std::string* page_arg = option_value(args, "--page");
  const std::size_t n = page_arg ? std::strtoul(page_arg->c_str(), nullptr, 10) : 1;
  if (n == 0 || n > list->pages.size()) return fail(path + " has no page " + (page_arg ? *page_arg : "1"));
  const ms::SyntaxPage& page = list->pages[n - 1];

  mi::DefaultColorSpaces defaults;
  mi::ColorSpaceContext context{page.resources, &defaults, mi::new_interpreter_cache()};
  std::vector<ColourState> stack(1);
  stack.back().fill.components.push_back(0);
  stack.back().stroke.components.push_back(0);
  std::size_t k = 0;
  std::string lines;
  const bool patching = option_value(args, "--patches") != nullptr;
  std::vector<std::string> patch_forms;
  std::map<std::string, std::size_t> patch_index;
  ms::PageContentReader reader = ms::maldrin_page_content_data(page.dict);
  ms::maldrin_for_each_content_operation(reader, [&](const ms::ContentLexer& lexer) {
    const std::string_view op = lexer.op_str();
    if (op == "q") {
      stack.push_back(stack.back());
      return true;
    }
    if (op == "Q") {
      if (stack.size() > 1) stack.pop_back();
      return true;
    }
    static constexpr std::string_view kOps[] = {"CS", "cs", "SC", "sc", "SCN", "scn", "G", "g", "RG", "rg", "K", "k"};
    if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps)) return true;
    const bool stroking = op[0] >= 'A' && op[0] <= 'Z';
    mi::Color& colour = stroking ? stack.back().stroke : stack.back().fill;
    std::vector<double> numbers;
    const ms::SyntaxName* name = nullptr;
    for (const auto& operand : lexer.operands()) {
      const auto* o = std::get_if<ms::SyntaxObject>(&operand);
      if (!o) continue;
      if (const auto* num = o->get_if<ms::SyntaxNumber>()) numbers.push_back(num->as_f64());
      if (const auto* nm = o->get_if<ms::SyntaxName>()) name = nm;
    }
    auto take_numbers = [&] {
      colour.components.clear();
      for (double v : numbers) colour.components.push_back(static_cast<float>(v));
    };
    std::string line = std::to_string(k++) + " " + std::string(op) + " ";
    std::string& cs_name = stroking ? stack.back().stroke_name : stack.back().fill_name;
    if (op == "CS" || op == "cs") {
      std::optional<mi::SharedColorSpace> space;
      if (name) space = mi::lookup_color_space(name->str(), context);
      if (!space) {
        lines += line + "none\n";
        return true;
      }
      colour.color_space = *space;
      colour.components = (*space)->initial_color();
      cs_name = pdf_name(name->bytes().size() ? name->str() : "");
    } else if (op == "G" || op == "g") {
      colour.color_space = mi::ColorSpace::device_gray();
      take_numbers();
    } else if (op == "RG" || op == "rg") {
      colour.color_space = mi::ColorSpace::device_rgb();
      take_numbers();
    } else if (op == "K" || op == "k") {
      colour.color_space = mi::ColorSpace::device_cmyk();
      take_numbers();
    } else {
      take_numbers();
    }
    line += space_token(*colour.color_space);
    for (float c : colour.components) line += " " + number_text(c);
    mi::interpreter_thread_state().fallback_color = false;
    const mi::RgbaColor rgba = mi::convert_to_rgba(*colour.color_space, colour.components.span(), 1.0f);
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x%02x", mi::quantize(rgba.r), mi::quantize(rgba.g),
                  mi::quantize(rgba.b), mi::quantize(rgba.a));
    line += std::string(" -> ") + hex;
    if (mi::interpreter_thread_state().fallback_color) line += " fallback";
    // The fill form of the operator, which paints the colour's square.
    if (patching && !colour.color_space->get_if<mi::PatternSpace>()) {
      std::string form;
      std::string comps;
      for (float c : colour.components) comps += pdf_number(c) + " ";
      if (op == "G" || op == "g") form = comps + "g";
      else if (op == "RG" || op == "rg") form = comps + "rg";
      else if (op == "K" || op == "k") form = comps + "k";
      else if (cs_name.empty()) form = comps + "g";  // the initial DeviceGray
      else if (op == "CS" || op == "cs") form = cs_name + " cs";
      else if (op == "SC" || op == "sc") form = cs_name + " cs " + comps + "sc";
      else form = cs_name + " cs " + comps + "scn";
      auto [it, added] = patch_index.try_emplace(form, patch_forms.size());
      if (added) {
        if (patch_forms.size() < kMaxPatches) {
          patch_forms.push_back(form);
        } else {
          patch_index.erase(it);
          it = patch_index.end();
        }
      }
      if (it != patch_index.end()) {
        const std::size_t i = it->second;
        line += " patch " + std::to_string(i) + " " + std::to_string((i % kPatchColumns) * kPatchSize + 4) + " " +
                std::to_string((i / kPatchColumns) * kPatchSize + 4);
      }
    }
    lines += line + "\n";
    return true;
  });
  const std::string* patches = option_value(args, "--patches");
  if (!patches) {
    std::fputs(lines.c_str(), stdout);
    return 0;
  }
  const std::size_t count = std::max<std::size_t>(patch_forms.size(), 1);
  const int width = static_cast<int>(std::min(count, kPatchColumns)) * kPatchSize;
  const int height = static_cast<int>((count + kPatchColumns - 1) / kPatchColumns) * kPatchSize;
  std::string content;
  for (std::size_t i = 0; i < patch_forms.size(); ++i) {
    const int x = static_cast<int>(i % kPatchColumns) * kPatchSize;
    const int y = height - static_cast<int>(i / kPatchColumns + 1) * kPatchSize;
    content += "q " + patch_forms[i] + " " + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(kPatchSize) + " " + std::to_string(kPatchSize) + " re f Q\n";
  }
  if (int rc = write_patches(path, args, n, *patches, content, width, height); rc != 0) return rc;
  std::fputs(lines.c_str(), stdout);
  return 0;
}

int function(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--function") rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (rest.empty()) return fail("--function needs an object number");
  const std::optional<double> number = parse_double(rest[0]);
  if (!number || *number < 0) return fail("bad object number " + rest[0]);
  mi::FunctionValues inputs;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const std::optional<double> x = parse_double(rest[i]);
    if (!x) break;  // the options that follow
    inputs.push_back(static_cast<float>(*x));
  }
  std::string error;
  auto document = load(path, args, error);
  if (!document) return fail(error);
  auto object = ms::resolve_object<ms::SyntaxObject>(document->context(),
                                                     ms::SyntaxObjRef{static_cast<std::uint32_t>(*number), 0});
  std::optional<mi::Function> f;
  if (object.is_value()) f = mi::Function::create(object.value());
  std::optional<mi::FunctionValues> out;
  if (f) out = f->eval(inputs);
  if (!out) {
    std::fputs("nothing\n", stdout);
    return 0;
  }
  std::string line;
  for (float v : *out) line += (line.empty() ? "" : " ") + number_text(v);
  std::fputs((line + "\n").c_str(), stdout);
  return 0;
}

}  // namespace

int probe_colours(const std::string& path, const std::vector<std::string>& args) {
  try {
    if (option_value(args, "--function")) return function(path, args);
    return colours(path, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdfprobe: reading %s failed unexpectedly (%s)\n", path.c_str(), e.what());
    return 2;
  }
}

int probe_icc(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--icc") rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (rest.empty()) return fail("--icc needs a profile");
  auto data = support::read_file(rest[0]);
  if (!data) return fail("cannot read " + rest[0]);
  std::vector<float> components;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const std::optional<double> c = parse_double(rest[i]);
    if (!c) return fail("bad component " + rest[i]);
    components.push_back(static_cast<float>(*c));
  }
  const auto profile = mi::IccProfile::parse(*data, components.size());
  if (!profile) {
    std::fputs("unusable\n", stdout);
    return 0;
  }
  if (profile->declares_srgb()) {
    std::fputs("srgb\n", stdout);
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  for (float c : components) bytes.push_back(mi::quantize(c));
  std::vector<float> floats = components;
  if (profile->lab_data()) {
    // Fractions of 0..1 as L 0..100 and a, b -128..127.
    for (std::size_t i = 0; i + 3 <= floats.size(); i += 3) {
      floats[i] *= 100.0f;
      floats[i + 1] = floats[i + 1] * 255.0f - 128.0f;
      floats[i + 2] = floats[i + 2] * 255.0f - 128.0f;
    }
  }
  std::uint8_t from_bytes[3] = {}, from_floats[3] = {};
  const bool b = profile->convert_bytes(bytes, from_bytes);
  const bool f = profile->convert_floats(floats, from_floats);
  std::string line = "bytes " + (b ? hex_rgb(from_bytes) : std::string("failed")) + " float " +
                     (f ? hex_rgb(from_floats) : std::string("failed"));
  std::fputs((line + "\n").c_str(), stdout);
  return 0;
}

}  // namespace sarnitex::probe
