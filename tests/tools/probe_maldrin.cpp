// pdfprobe FILE --reader maldrin [--password PW]: loads the file through the
// renderer syntax layer (the cross-reference chain, or the repair scan when
// that fails or objects follow the last "startxref") and prints
//   {"pages": [{"media_box": [...], "crop_box": [...], "rotate": R, "resources": [...]}, ...],
//    "repaired": bool}
// where "resources" lists the resource names a page's content can reach
// ("Font/F1"), its own and those inherited from the page tree.
// With --page N --content it prints page N's content operations, one per
// line, operands first.
#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/xref.hpp"
#include "probe.hpp"

namespace sarnitex::probe {

namespace {

namespace ms = sarnitex::maldrin_syntax;

std::string number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string box(const ms::SyntaxRect& r) {
  return "[" + number(r.x0) + ", " + number(r.y0) + ", " + number(r.x1) + ", " + number(r.y1) + "]";
}

int rotate_degrees(ms::PageRotation r) { return static_cast<int>(r) * 90; }

// Every category name a page's resources chain can reach, sorted.
std::string resource_names(const ms::SharedResources& resources) {
  std::set<std::string> names;
  for (const ms::SyntaxResources* r = resources.get(); r; r = r->parent.get()) {
    const std::pair<const char*, const std::optional<ms::SyntaxDict>*> categories[] = {
        {"ColorSpace", &r->color_space}, {"ExtGState", &r->ext_g_state}, {"Font", &r->font},
        {"Pattern", &r->pattern},         {"Shading", &r->shading},        {"XObject", &r->x_object}};
    for (const auto& [category, dict] : categories) {
      if (!*dict) continue;
      for (const ms::SyntaxDictEntry& e : (*dict)->entries())
        names.insert(std::string(category) + "/" + std::string(ms::as_string_view(e.key)));
    }
  }
  std::string out = "[";
  for (const std::string& n : names) out += (out.size() > 1 ? ", \"" : "\"") + n + "\"";
  return out + "]";
}

// Bytes on one line: line ends and other control bytes as spaces.
std::string one_line(support::ByteView b) {
  std::string s(support::as_chars(b));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return s;
}

std::string hex(support::ByteView b) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

std::string operand_text(const ms::ContentOperand& operand) {
  if (const auto* image = std::get_if<ms::SyntaxInlineImage>(&operand))
    return one_line(image->dict.bytes()) + " <" + hex(image->data) + ">";
  const ms::SyntaxObject& o = std::get<ms::SyntaxObject>(operand);
  switch (o.kind()) {
    case ms::SyntaxObject::Kind::Null: return "null";
    case ms::SyntaxObject::Kind::Boolean: return *o.get_if<bool>() ? "true" : "false";
    case ms::SyntaxObject::Kind::Number: {
      const auto& n = *o.get_if<ms::SyntaxNumber>();
      return n.is_integer() ? std::to_string(n.as_integer()) : number(n.as_real());
    }
    case ms::SyntaxObject::Kind::Name: return "/" + one_line(o.get_if<ms::SyntaxName>()->bytes());
    case ms::SyntaxObject::Kind::String: return "<" + hex(o.get_if<ms::SyntaxString>()->bytes()) + ">";
    case ms::SyntaxObject::Kind::Array: return "[" + one_line(o.get_if<ms::SyntaxArray>()->bytes()) + "]";
    case ms::SyntaxObject::Kind::Dictionary: return one_line(o.get_if<ms::SyntaxDict>()->bytes());
    case ms::SyntaxObject::Kind::Stream: return "stream";
  }
  return "?";
}

const char* load_error_text(ms::PdfLoadError e) {
  switch (e) {
    case ms::PdfLoadError::MissingIDEntry: return "the trailer has no ID entry";
    case ms::PdfLoadError::PasswordProtected: return "the file is password protected";
    case ms::PdfLoadError::InvalidEncryption: return "the file's encryption is invalid";
    case ms::PdfLoadError::UnsupportedAlgorithm: return "the file's encryption is not supported";
  }
  return "unknown error";
}

}  // namespace

int probe_maldrin(const std::string& path, const std::vector<std::string>& args) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string* password_arg = option_value(args, "--password");
  const support::ByteView password = password_arg ? support::as_bytes(*password_arg) : support::ByteView();
  try {
    const support::SharedBytes file(std::move(bytes));
    std::optional<ms::SyntaxDocument> document;
    bool repaired = false;
    // One endstream index and decode budget for the load and a repair load.
    const auto state = std::make_shared<ms::SyntaxFileState>(file);
    auto loaded = ms::maldrin_load_document(file, password, state);
    if (loaded) {
      document = loaded->document;
      repaired = loaded->rebuilt_after_load;
    } else if (loaded.error().error) {
      std::fprintf(stderr, "pdfprobe: cannot load %s: %s\n", path.c_str(), load_error_text(*loaded.error().error));
      return 1;
    }
    if (!document || ms::maldrin_has_late_objects(file.view())) {
      if (auto rebuilt = ms::maldrin_load_by_repair(file, password, state)) {
        document = std::move(*rebuilt);
        repaired = true;
      }
    }
    if (!document) {
      std::fprintf(stderr, "pdfprobe: cannot load %s: no readable structure\n", path.c_str());
      return 1;
    }
    auto list = ms::maldrin_page_list(*document);
    if (!list) {
      std::fprintf(stderr, "pdfprobe: %s has no pages\n", path.c_str());
      return 1;
    }

    if (has_flag(args, "--content")) {
      const std::string* page_arg = option_value(args, "--page");
      const std::size_t n = page_arg ? std::stoul(*page_arg) : 1;
      if (n == 0 || n > list->pages.size()) {
        std::fprintf(stderr, "pdfprobe: %s has no page %zu\n", path.c_str(), n);
        return 1;
      }
      ms::PageContentReader reader = ms::maldrin_page_content_data(list->pages[n - 1].dict);
      std::string out;
      ms::maldrin_for_each_content_operation(reader, [&](const ms::ContentLexer& lexer) {
        std::string line;
        for (const auto& operand : lexer.operands()) line += operand_text(operand) + " ";
        line += std::string(lexer.op_str());
        std::fputs((line + "\n").c_str(), stdout);
        return true;
      });
      if (reader.cut_off()) std::fputs("% content cut off\n", stdout);
      return 0;
    }

    std::string json = "{\"pages\": [";
    for (std::size_t i = 0; i < list->pages.size(); ++i) {
      const ms::SyntaxPage& p = list->pages[i];
      if (i > 0) json += ", ";
      json += "{\"media_box\": " + box(p.media_box) + ", \"crop_box\": " + box(p.crop_box) +
              ", \"rotate\": " + std::to_string(rotate_degrees(p.rotation)) +
              ", \"resources\": " + resource_names(p.resources) + "}";
    }
    json += std::string("], \"repaired\": ") + (repaired ? "true" : "false") + "}\n";
    std::fputs(json.c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdfprobe: reading %s failed unexpectedly (%s)\n", path.c_str(), e.what());
    return 2;
  }
}

}  // namespace sarnitex::probe
