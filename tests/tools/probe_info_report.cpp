// pdfprobe FILE --report: the whole document information report as JSON;
// pdfprobe TARGET --named-dest NAME: a named destination in a target file.
#include "probe_info_report.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "corvane/reader.hpp"
#include "probe.hpp"
#include "render/object_layer_source.hpp"
#include "render/open_document.hpp"
#include "render/target_destination.hpp"

namespace sarnitex::probe {

namespace {

template <class T>
ReportJson optional_json(const std::optional<T>& value) {
  return value ? ReportJson(*value) : ReportJson(nullptr);
}

template <std::size_t N>
ReportJson floats_json(const float (&values)[N]) {
  ReportJson out = ReportJson::array();
  for (float v : values) out.push_back(v);
  return out;
}

template <std::size_t N>
ReportJson floats_json(const std::array<float, N>& values) {
  ReportJson out = ReportJson::array();
  for (float v : values) out.push_back(v);
  return out;
}

ReportJson outline_json(const render::OutlineItem& item) {
  ReportJson out;
  out["title"] = item.title;
  out["page"] = optional_json(item.page);
  out["view"] = destination_view_json(item.view);
  out["action"] = item.action ? link_target_json(*item.action) : ReportJson(nullptr);
  out["color"] = item.color ? floats_json(*item.color) : ReportJson(nullptr);
  out["open"] = item.open;
  out["italic"] = item.italic;
  out["bold"] = item.bold;
  out["children"] = ReportJson::array();
  for (const render::OutlineItem& child : item.children) out["children"].push_back(outline_json(child));
  return out;
}

ReportJson transition_json(const render::PageTransition& t) {
  ReportJson out;
  out["page"] = t.page;
  out["display"] = optional_json(t.display);
  out["style"] = t.style ? ReportJson(std::string(render::transition_style_name(*t.style))) : ReportJson(nullptr);
  out["duration"] = t.duration;
  out["horizontal"] = t.horizontal;
  out["inward"] = t.inward;
  out["direction"] = t.direction ? ReportJson(static_cast<std::uint64_t>(*t.direction)) : ReportJson(nullptr);
  out["scale"] = t.scale;
  out["opaque"] = t.opaque;
  return out;
}

std::optional<support::Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return support::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void print(const ReportJson& json) {
  const std::string text = json.dump(-1, ' ', false, ReportJson::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The report pass over one source, with the opener's fields when they
// describe the same pages.
render::DocumentInfoReport report_over(const render::DocSource& source, const render::DocumentInfoReport* opened) {
  render::InspectionContext context(source);
  render::DocumentInfoReport report;
  if (opened && opened->pages.size() == context.page_index.size()) {
    report.pdf_version = opened->pdf_version;
    report.file_size = opened->file_size;
    report.pages = opened->pages;
  } else {
    report.pages.resize(context.page_index.size());
    for (std::size_t i = 0; i < report.pages.size(); ++i) report.pages[i].label = std::to_string(i + 1);
  }
  render::document_info_report(context, report);
  return report;
}

}  // namespace

ReportJson info_report_json(const render::DocumentInfoReport& r) {
  ReportJson out;
  add_listings_json(out, r);
  out["uri_base"] = optional_json(r.uri_base);
  out["pdf_version"] = r.pdf_version;
  out["file_size"] = r.file_size;
  out["pages"] = ReportJson::array();
  for (const render::PageView& p : r.pages)
    out["pages"].push_back({{"label", p.label},
                            {"box", floats_json(p.box)},
                            {"width", p.width},
                            {"height", p.height},
                            {"rotation", static_cast<std::uint64_t>(p.rotation)}});
  out["encrypted"] = r.encrypted;
  out["title"] = optional_json(r.title);
  out["author"] = optional_json(r.author);
  out["subject"] = optional_json(r.subject);
  out["keywords"] = optional_json(r.keywords);
  out["creator"] = optional_json(r.creator);
  out["producer"] = optional_json(r.producer);
  out["custom"] = ReportJson::array();
  for (const auto& [name, value] : r.custom) out["custom"].push_back({{"name", name}, {"value", value}});
  out["tagged"] = r.tagged;
  out["outline"] = ReportJson::array();
  for (const render::OutlineItem& item : r.outline) out["outline"].push_back(outline_json(item));
  out["outline_more"] = r.outline_more;
  out["layers"] = ReportJson::array();
  for (const render::LayerEntry& l : r.layers)
    out["layers"].push_back({{"name", l.name},
                             {"number", l.number},
                             {"generation", static_cast<std::uint64_t>(l.generation)},
                             {"visible", l.visible},
                             {"initial", l.initial}});
  out["radio_groups"] = ReportJson::array();
  for (const auto& group : r.radio_groups) {
    ReportJson ids = ReportJson::array();
    for (const auto& id : group)
      ids.push_back({{"number", id.number}, {"generation", static_cast<std::uint64_t>(id.generation)}});
    out["radio_groups"].push_back(std::move(ids));
  }
  out["layer_order"] = ReportJson::array();
  for (const render::LayerOrderEntry& e : r.layer_order) {
    ReportJson entry{{"depth", e.depth}};
    if (const std::size_t* layer = std::get_if<std::size_t>(&e.item)) entry["layer"] = static_cast<std::uint64_t>(*layer);
    else entry["label"] = std::get<std::string>(e.item);
    out["layer_order"].push_back(std::move(entry));
  }
  out["fonts"] = ReportJson::array();
  for (const render::FontEntry& f : r.fonts)
    out["fonts"].push_back({{"name", f.name},
                            {"kind", f.kind},
                            {"encoding", optional_json(f.encoding)},
                            {"substitute", optional_json(f.substitute)},
                            {"substitution", optional_json(f.substitution)},
                            {"embedded", f.embedded},
                            {"subset", f.subset}});
  out["transitions"] = ReportJson::array();
  for (const render::PageTransition& t : r.transitions) out["transitions"].push_back(transition_json(t));
  out["xfa_layout"] = std::string(render::xfa_layout_name(r.xfa_layout));
  out["open_destination"] =
      r.open_destination
          ? ReportJson{{"page", r.open_destination->page}, {"view", destination_view_json(r.open_destination->view)}}
          : ReportJson(nullptr);
  out["warnings"] = r.warnings;
  return out;
}

int probe_info_report(const std::string& path, const std::vector<std::string>& args) {
  std::optional<support::Bytes> bytes = read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  std::optional<std::string_view> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;
  const std::string* via = option_value(args, "--via");
  if (via && *via != "object-layer" && *via != "corvane") {
    std::fprintf(stderr, "pdfprobe: --via takes object-layer or corvane\n");
    return 2;
  }
  auto shared = std::make_shared<const support::Bytes>(std::move(*bytes));
  auto opened = render::open_document_checked(support::SharedBytes(shared), password);
  if (!via) {
    if (!opened) {
      std::fprintf(stderr, "pdfprobe: %s\n", opened.error().message().c_str());
      return 1;
    }
    print(info_report_json(*opened));
    return 0;
  }
  const render::DocumentInfoReport* base = opened ? &*opened : nullptr;
  if (*via == "object-layer") {
    auto source = render::ObjectLayerSource::open(shared, password);
    if (!source) {
      std::fprintf(stderr, "pdfprobe: %s\n", source.error().c_str());
      return 1;
    }
    print(info_report_json(report_over(**source, base)));
    return 0;
  }
  corvane::CorvaneReadOptions options;
  if (password) options.password.emplace(*password);
  options.decode_limit = corvane::kDocumentDecodeLimit;
  auto read = corvane::corvane_read_document(support::ByteView(shared->data(), shared->size()), options);
  if (!read) {
    std::fprintf(stderr, "pdfprobe: %s\n", read.error().message().c_str());
    return 1;
  }
  const render::SecondaryReaderSource source(std::move(*read));
  print(info_report_json(report_over(source, base)));
  return 0;
}

int probe_named_dest(const std::string& path, const std::vector<std::string>& args) {
  std::optional<support::Bytes> bytes = read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  std::optional<std::string_view> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;
  const std::string* name = option_value(args, "--named-dest");
  auto found = render::resolve_target_destination(support::SharedBytes(std::move(*bytes)), password,
                                                  name ? std::optional<std::string_view>(*name) : std::nullopt);
  print(found ? ReportJson{{"page", found->page}, {"view", destination_view_json(found->view)}} : ReportJson(nullptr));
  return 0;
}

}  // namespace sarnitex::probe
