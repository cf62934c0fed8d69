// pdfprobe's colour side, through the renderer syntax layer and the
// graphics interpretation library:
//   pdfprobe FILE --colours --page N [--password PW]
//     one line per colour operator of page N's own content (q and Q kept,
//     forms not entered): "<k> <op> <space> <components...> -> #rrggbbaa",
//     with " fallback" when the colour had to be painted in a fallback
//     colour;
//   pdfprobe FILE --function N X...   object N as a function at X...: its
//     outputs, or "nothing";
//   pdfprobe --icc PROFILE C...   C as fractions of 0..1 through the
//     profile: "bytes #rrggbb float #rrggbb", "srgb" or "unusable".
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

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
};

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
    if (op == "CS" || op == "cs") {
      std::optional<mi::SharedColorSpace> space;
      if (name) space = mi::lookup_color_space(name->str(), context);
      if (!space) {
        std::fputs((line + "none\n").c_str(), stdout);
        return true;
      }
      colour.color_space = *space;
      colour.components = (*space)->initial_color();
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
    std::fputs((line + "\n").c_str(), stdout);
    return true;
  });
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
