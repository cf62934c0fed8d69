// pdfprobe's page-organization side: runs page operations in order on one
// document and prints what came of them.
//   pdfprobe FILE [--password PW] --organize OP... [--merge-fields] [--out OUT [--full]]
// with OP one of --rotate LIST:DEG, --move LIST:TO, --reverse LIST,
// --insert-blank N[:WxH], --import SRC[#LIST]@N, --dedupe. Pages and
// positions are 1-based; LIST is "1,3-5". Prints one JSON line
// {"merged", "pages", "renamed_fields"}; --out writes an incremental
// update (--full: a rewrite). A failure prints its sentence and writes nothing.
// The deletion, duplication, replacement, label and read steps are in
// probe_organize_nav.hpp. Further steps:
//   --insert-file SRC[#LIST]@N   pages of another file, with its bookmarks
//                                under one named after it
//   --set-info KEY=VALUE         (an empty value removes the entry)
//   --remove-id pdfa|pdfx
//   --page-as-form SRC#P         appends a page of the form's size drawing it
//   --prune-xobjects             prints "pruned": the names removed
//   --info                       prints "info": the six standard texts,
//                                "custom" and "pdfx"
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "organize/import.hpp"
#include "organize/combine.hpp"
#include "organize/conformance.hpp"
#include "organize/info.hpp"
#include "organize/page_form.hpp"
#include "probe.hpp"
#include "probe_organize_nav.hpp"
#include "support/file_write.hpp"
#include "support/utf8.hpp"

namespace sarnitex::probe {
namespace {

struct Failure {
  std::string text;
};

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::uint64_t> page_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v == 0) return std::nullopt;
  return v;
}

// 1-based page numbers and ranges separated by commas, as 0-based indices.
std::vector<std::size_t> page_list(const std::string& text) {
  std::vector<std::size_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    const std::size_t hyphen = item.find('-');
    if (hyphen == std::string::npos) {
      auto n = page_number(item);
      if (!n) throw Failure{"bad page number " + item};
      out.push_back(*n - 1);
    } else {
      auto a = page_number(trim(std::string_view(item).substr(0, hyphen)));
      auto b = page_number(trim(std::string_view(item).substr(hyphen + 1)));
      if (!a || !b) throw Failure{"bad page number " + item};
      if (*b < *a) throw Failure{"bad page range " + item + ": it ends before it starts"};
      if (*b - *a >= 1'000'000) throw Failure{"bad page range " + item + ": more than 1000000 pages"};
      for (std::uint64_t p = *a; p <= *b; ++p) out.push_back(p - 1);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::pair<std::string, std::string> split_last(const std::string& s, char c, const char* usage) {
  const std::size_t at = s.rfind(c);
  if (at == std::string::npos) throw Failure{usage};
  return {s.substr(0, at), s.substr(at + 1)};
}

std::int64_t integer(const std::string& s, const char* usage) {
  std::int64_t v = 0;
  std::string_view t = s;
  if (t.starts_with('+')) t.remove_prefix(1);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) throw Failure{usage};
  return v;
}

std::size_t position(const std::string& s, const char* usage) {
  const std::int64_t v = integer(s, usage);
  if (v < 1) throw Failure{usage};
  return static_cast<std::size_t>(v - 1);
}

double side(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') throw Failure{"--insert-blank N[:WxH]"};
  return v;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : support::utf8_lossy(text)) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::expected<cos::Document, std::string> open(const std::string& path, std::optional<std::string> password) {
  auto data = support::read_file(path);
  if (!data) return std::unexpected(data.error());
  auto bytes = std::make_shared<const support::Bytes>(std::move(*data));
  auto doc = cos::Document::open(std::move(bytes), std::move(password), cos::Document::kMaxDecodeLimit);
  if (!doc) return std::unexpected(doc.error().message());
  return std::move(*doc);
}

void check(const organize::Result<void>& r) {
  if (!r) throw Failure{r.error().message()};
}

std::string file_stem(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string info_json(const cos::Document& doc) {
  std::string out = ",\"info\":{";
  for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) {
    auto v = organize::document_info(doc, key);
    out += json_string(key) + ":" + (v ? json_string(*v) : "null") + ",";
  }
  out += "\"custom\":{";
  bool first = true;
  for (const auto& [name, value] : organize::custom_properties(doc)) {
    out += (first ? "" : ",") + json_string(name) + ":" + json_string(value);
    first = false;
  }
  const organize::ConformanceState state = organize::read_conformance_state(doc);
  out += "},\"pdfx\":" + (state.pdfx_version ? json_string(*state.pdfx_version) : std::string("null")) + "}";
  return out;
}

// Appends a page of the form's size that draws the form.
void append_form_page(cos::Document& doc, const organize::PageForm& form) {
  auto root = organize::page_tree_root(doc);
  if (!root) throw Failure{root.error().message()};
  cos::Dictionary xobjects;
  xobjects.set("Fm0", cos::Object(form.id));
  cos::Dictionary resources;
  resources.set("XObject", std::move(xobjects));
  support::Bytes content;
  const std::string text = "q /Fm0 Do Q";
  content.assign(text.begin(), text.end());
  const std::uint32_t stream = doc.add_object(cos::Object(cos::Stream::make(cos::Dictionary{}, std::move(content))));
  auto at = organize::insert_blank_page(doc, static_cast<std::size_t>(-1), form.width, form.height);
  if (!at) throw Failure{at.error().message()};
  auto page = organize::editable_copy(doc, *at);
  if (!page) throw Failure{page.error().message()};
  organize::dictionary_of(*page)->set("Resources", std::move(resources));
  organize::dictionary_of(*page)->set("Contents", cos::Object(cos::ObjectId{stream, 0}));
  check(organize::replace_object(doc, *at, std::move(*page)));
}

}  // namespace

int probe_organize(const std::string& path, const std::vector<std::string>& args) {
  std::optional<std::string> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;
  auto opened = open(path, password);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  cos::Document doc = std::move(*opened);
  const bool merge_fields = has_flag(args, "--merge-fields");
  std::uint64_t merged = 0;
  std::vector<std::pair<std::string, std::string>> renamed;
  std::string extra;
  NavigationSteps nav;
  nav.page_list = [](const std::string& text) { return page_list(text); };
  nav.open_source = [](const std::string& source_path) {
    auto source = open(source_path, std::nullopt);
    if (!source) throw Failure{source.error()};
    return std::move(*source);
  };
  nav.fail = [](const std::string& text) { throw Failure{text}; };
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& op = args[i];
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw Failure{op + " needs a value"};
        return args[++i];
      };
      if (op == "--rotate") {
        auto [list, degrees] = split_last(value(), ':', "--rotate LIST:DEG");
        check(organize::rotate_pages(doc, page_list(list), integer(degrees, "--rotate LIST:DEG")));
      } else if (op == "--move") {
        auto [list, to] = split_last(value(), ':', "--move LIST:TO");
        check(organize::move_pages(doc, page_list(list), position(to, "--move LIST:TO")));
      } else if (op == "--reverse") {
        check(organize::reverse_pages(doc, page_list(value())));
      } else if (op == "--insert-blank") {
        const std::string& v = value();
        const std::size_t colon = v.find(':');
        double w = 612, h = 792;
        if (colon != std::string::npos) {
          auto [ws, hs] = split_last(v.substr(colon + 1), 'x', "--insert-blank N[:WxH]");
          w = side(ws);
          h = side(hs);
        }
        auto r = organize::insert_blank_page(doc, position(v.substr(0, colon), "--insert-blank N[:WxH]"), w, h);
        if (!r) throw Failure{r.error().message()};
      } else if (op == "--import") {
        auto [from, at] = split_last(value(), '@', "--import SRC[#LIST]@N");
        std::string source_path = from, list;
        if (const std::size_t hash = from.rfind('#'); hash != std::string::npos) {
          source_path = from.substr(0, hash);
          list = from.substr(hash + 1);
        }
        auto source = open(source_path, std::nullopt);
        if (!source) throw Failure{source.error()};
        std::vector<std::size_t> selection;
        if (list.empty()) {
          auto count = organize::page_count(*source);
          if (!count) throw Failure{count.error().message()};
          for (std::size_t p = 0; p < *count; ++p) selection.push_back(p);
        } else {
          selection = page_list(list);
        }
        auto r = organize::import_pages_with_rollback(doc, *source, selection, position(at, "--import SRC[#LIST]@N"),
                                                      merge_fields);
        if (!r) throw Failure{r.error().message()};
        renamed.insert(renamed.end(), r->renamed_fields.begin(), r->renamed_fields.end());
      } else if (op == "--insert-file") {
        auto [from, at] = split_last(value(), '@', "--insert-file SRC[#LIST]@N");
        std::string source_path = from, list;
        if (const std::size_t hash = from.rfind('#'); hash != std::string::npos) {
          source_path = from.substr(0, hash);
          list = from.substr(hash + 1);
        }
        auto source = open(source_path, std::nullopt);
        if (!source) throw Failure{source.error()};
        std::vector<std::size_t> selection;
        if (list.empty()) {
          auto count = organize::page_count(*source);
          if (!count) throw Failure{count.error().message()};
          for (std::size_t p = 0; p < *count; ++p) selection.push_back(p);
        } else {
          selection = page_list(list);
        }
        auto r = organize::insert_pages_from_document(doc, *source, file_stem(source_path), selection,
                                                      position(at, "--insert-file SRC[#LIST]@N"), merge_fields);
        if (!r) throw Failure{r.error().message()};
        renamed.insert(renamed.end(), r->renamed_fields.begin(), r->renamed_fields.end());
      } else if (op == "--set-info") {
        const std::string& v = value();
        const std::size_t eq = v.find('=');
        if (eq == std::string::npos) throw Failure{"--set-info KEY=VALUE"};
        check(organize::set_document_info(doc, v.substr(0, eq), v.substr(eq + 1)));
      } else if (op == "--remove-id") {
        const std::string& v = value();
        if (v != "pdfa" && v != "pdfx") throw Failure{"--remove-id pdfa|pdfx"};
        check(organize::remove_conformance_identification(
            doc, v == "pdfa" ? organize::ConformanceStandard::PdfA : organize::ConformanceStandard::PdfX));
      } else if (op == "--page-as-form") {
        auto [from, p] = split_last(value(), '#', "--page-as-form SRC#P");
        auto source = open(from, std::nullopt);
        if (!source) throw Failure{source.error()};
        auto form = organize::page_as_form(doc, *source, position(p, "--page-as-form SRC#P"));
        if (!form) throw Failure{form.error().message()};
        append_form_page(doc, *form);
      } else if (op == "--prune-xobjects") {
        auto r = organize::prune_xobject_names(doc);
        if (!r) throw Failure{r.error().message()};
        extra += fmt::format(",\"pruned\":{}", *r);
      } else if (op == "--info") {
        extra += info_json(doc);
      } else if (op == "--dedupe") {
        std::vector<cos::ObjectId> all;
        for (const std::uint32_t n : doc.object_numbers()) all.push_back({n, doc.generation_of(n)});
        merged += organize::dedupe_resources(doc, all, false);
      } else if (organize_navigation_step(doc, op, value, nav)) {
      } else if (op == "--password" || op == "--out") {
        ++i;
      }
    }
    auto count = organize::page_count(doc);
    if (!count) throw Failure{count.error().message()};

    if (const std::string* out = option_value(args, "--out")) {
      auto bytes = has_flag(args, "--full") ? doc.save(cos::SaveOptions{})
                                            : cos::write_objects_and_xref(doc, cos::SaveOptions{});
      if (!bytes) throw Failure{bytes.error().message()};
      if (auto w = support::save_atomically(*out, *bytes); !w) throw Failure{*out + ": " + w.error().text};
    }
    std::string fields = "[";
    for (const auto& [old_name, new_name] : renamed) {
      if (fields.size() > 1) fields += ',';
      fields += "[" + json_string(old_name) + "," + json_string(new_name) + "]";
    }
    fields += "]";
    std::printf("{\"merged\":%llu,\"pages\":%zu,\"renamed_fields\":%s%s}\n", static_cast<unsigned long long>(merged),
                *count, fields.c_str(), (nav.reads + extra).c_str());
    return 0;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s\n", f.text.c_str());
    return 1;
  }
}

}  // namespace sarnitex::probe
