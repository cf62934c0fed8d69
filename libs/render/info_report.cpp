#include "render/info_report.hpp"

#include <array>
#include <cmath>

#include "corvane/decode.hpp"
#include "render/entry_readers.hpp"
#include "render/form_fields.hpp"
#include "render/page_labels_report.hpp"
#include "render/report_steps.hpp"
#include "render/report_values.hpp"
#include "render/resolved_values.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

bool resolves_to_name(const DocSource& source, const CorvaneDictionary& dict, std::string_view key,
                      std::string_view name) {
  const CorvaneObject* value = resolved(source, dict, key);
  const corvane::CorvaneName* n = value ? value->as_name() : nullptr;
  return n && n->bytes == name;
}

constexpr std::array<std::string_view, 12> kTransitionNames = {"Split", "Blinds",  "Box",  "Wipe",  "Dissolve", "Glitter",
                                                               "R",     "Fly",     "Push", "Cover", "Uncover",  "Fade"};

void read_metadata(const DocSource& source, DocumentInfoReport& report) {
  const CorvaneDictionary* info = dict_value(resolved(source, source.trailer(), "Info"));
  if (!info) return;
  report.title = read_text_entry(source, *info, "Title");
  report.author = read_text_entry(source, *info, "Author");
  report.subject = read_text_entry(source, *info, "Subject");
  report.keywords = read_text_entry(source, *info, "Keywords");
  report.creator = read_text_entry(source, *info, "Creator");
  report.producer = read_text_entry(source, *info, "Producer");
  CustomInfoCursor cursor{info, &source};
  while (auto pair = next_custom_info_entry(cursor)) report.custom.push_back(std::move(*pair));
}

// Appends the UTF-16 code units (little- or big-endian) as UTF-8; unpaired
// surrogates become U+FFFD and an odd last byte is dropped.
void append_utf16(std::string_view bytes, bool little_endian, std::string& out) {
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (char32_t{b} << 8 | a) : (char32_t{a} << 8 | b);
  };
  const std::size_t n = bytes.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    const char32_t u = unit(2 * k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      const char32_t low = unit(2 * (k + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        support::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    support::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
  }
}

}  // namespace

std::string_view transition_style_name(TransitionStyle style) {
  const auto i = static_cast<std::size_t>(style);
  return i < kTransitionNames.size() ? kTransitionNames[i] : "R";
}

std::string_view xfa_layout_name(XfaLayout layout) {
  switch (layout) {
    case XfaLayout::None: return "none";
    case XfaLayout::Static: return "static";
    case XfaLayout::Dynamic: return "dynamic";
  }
  return "none";
}

std::optional<PageTransition> read_page_transition(const DocSource& source, const CorvaneDictionary& page,
                                                   std::uint64_t index) {
  PageTransition out;
  out.page = index;
  if (std::optional<float> dur = read_finite_number(page, source, "Dur"); dur && *dur >= 0.0f)
    out.display = *dur == 0.0f ? 0.0f : *dur;
  const CorvaneDictionary* trans = dict_value(resolved(source, page, "Trans"));
  if (!trans) {
    if (!out.display) return std::nullopt;
    return out;
  }
  out.style = TransitionStyle::R;
  if (auto s = read_name_entry(source, *trans, "S")) {
    for (std::size_t i = 0; i < kTransitionNames.size(); ++i)
      if (*s == kTransitionNames[i]) out.style = static_cast<TransitionStyle>(i);
  }
  if (std::optional<float> d = read_finite_number(*trans, source, "D"); d && *d >= 0.0f) out.duration = *d;
  out.horizontal = read_name_entry(source, *trans, "Dm") != "V";
  out.inward = read_name_entry(source, *trans, "M") != "O";
  out.direction = 0;
  if (const CorvaneObject* di = resolved(source, *trans, "Di")) {
    if (const corvane::CorvaneName* n = di->as_name(); n && n->bytes == "None") out.direction = std::nullopt;
    else if (const std::int64_t* v = di->as_integer(); v && (*v == 90 || *v == 180 || *v == 270 || *v == 315))
      out.direction = static_cast<std::uint16_t>(*v);
  }
  if (std::optional<float> ss = read_finite_number(*trans, source, "SS"); ss && *ss > 0.0f) out.scale = *ss;
  if (const CorvaneObject* b = resolved(source, *trans, "B")) {
    if (const bool* v = b->as_bool()) out.opaque = *v;
  }
  return out;
}

std::string xfa_packet_text(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  std::string out;
  if (bytes.size() >= 2) {
    if (starts("\xFF\xFE")) {
      append_utf16(bytes.substr(2), true, out);
      return out;
    }
    if (starts("\xFE\xFF")) {
      append_utf16(bytes.substr(2), false, out);
      return out;
    }
    if (starts(std::string_view("\x3C\x00", 2))) {
      append_utf16(bytes, true, out);
      return out;
    }
    if (starts(std::string_view("\x00\x3C", 2))) {
      append_utf16(bytes, false, out);
      return out;
    }
    if (starts("\xEF\xBB\xBF")) return support::utf8_lossy(bytes.substr(3));
  }
  return support::utf8_lossy(bytes);
}

XfaLayout read_xfa_layout(const DocSource& source, const CorvaneDictionary& catalog, bool fields_empty) {
  const CorvaneDictionary* acroform = dict_value(resolved(source, catalog, "AcroForm"));
  if (!acroform || !acroform->contains("XFA")) return XfaLayout::None;
  bool needs_rendering = false;
  if (const CorvaneObject* nr = resolved(source, catalog, "NeedsRendering")) {
    if (const bool* v = nr->as_bool()) needs_rendering = *v;
  }

  const corvane::CorvaneStream* packet = nullptr;
  if (const CorvaneObject* xfa = resolved(source, *acroform, "XFA")) {
    if (const corvane::CorvaneStream* s = xfa->as_stream()) {
      packet = s;
    } else if (const CorvaneArray* parts = xfa->as_array()) {
      for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const corvane::CorvaneString* name = (*parts)[i].as_string();
        if (!name || name->bytes != "config") continue;
        const CorvaneObject* value = resolved(source, (*parts)[i + 1]);
        packet = value ? value->as_stream() : nullptr;
        break;
      }
    }
  }

  bool forbidden = false;
  if (packet) {
    std::optional<std::string> text;
    if (packet->dict.contains("Filter")) {
      if (auto decoded = corvane::corvane_decompress_stream(*packet, kMaxXfaConfigBytes))
        text = xfa_packet_text(support::as_chars(support::ByteView(*decoded)));
    } else {
      std::string_view raw = support::as_chars(support::ByteView(packet->content));
      text = xfa_packet_text(raw.substr(0, kMaxXfaConfigBytes));
    }
    if (text) {
      static constexpr std::string_view kFull[] = {"xdp", "config", "acrobat", "acrobat7", "dynamicRender"};
      static constexpr std::string_view kShort[] = {"config", "acrobat", "acrobat7", "dynamicRender"};
      std::optional<std::string> value = xml_text_at_path(*text, kFull);
      if (!value) value = xml_text_at_path(*text, kShort);
      forbidden = value == "forbidden";
    }
  }
  return needs_rendering || (fields_empty && !forbidden) ? XfaLayout::Dynamic : XfaLayout::Static;
}

std::optional<Destination> read_open_destination(const InspectionContext& context, const CorvaneDictionary& catalog) {
  const DocSource& source = context.source();
  const CorvaneObject* open = resolved(source, catalog, "OpenAction");
  if (!open) return std::nullopt;
  const CorvaneObject* destination = open;
  if (const CorvaneDictionary* action = dict_value(open)) {
    if (!resolves_to_name(source, *action, "S", "GoTo")) return std::nullopt;
    destination = action->find("D");
    if (!destination) return std::nullopt;
  }
  std::optional<Destination> parsed = parse_destination(context, *destination, 0);
  if (!parsed || parsed->page >= context.page_count()) return std::nullopt;
  return parsed;
}

void document_info_report(InspectionContext& context, DocumentInfoReport& report) {
  const DocSource& source = context.source();
  report.encrypted = source.is_encrypted();
  {
    const TransientObjects step(source);
    read_metadata(source, report);
  }

  auto catalog_read = source.catalog();
  if (!catalog_read || !*catalog_read) return;
  const CorvaneDictionary& catalog = **catalog_read;
  // Each step lets go of the objects it read (the catalog, read before,
  // stays): a large document's annotations, fields and fonts are not all
  // held at once.
  auto step = [&](auto&& run) {
    const TransientObjects transient(source);
    run();
  };

  step([&] {
    if (const CorvaneDictionary* mark = dict_value(resolved(source, catalog, "MarkInfo"))) {
      const CorvaneObject* marked = resolved(source, *mark, "Marked");
      report.tagged = marked && marked->as_bool() && *marked->as_bool();
    }
  });
  step([&] { apply_page_labels(source, catalog, report.pages, report.warnings); });
  step([&] { report.uri_base = read_uri_base(context, catalog); });

  std::uint64_t budget = kReportTextBudget;
  step([&] {
    if (catalog.contains("Outlines")) {
      OutlineSummary outline = read_outline(context, catalog, budget);
      report.outline = std::move(outline.items);
      report.outline_more = outline.more;
    }
  });
  step([&] { list_annotations(context, report, budget); });

  step([&] {
    const TransientObjects pages(source, kTransientKeepBytes);
    for (std::size_t i = 0; i < context.page_refs.size(); ++i) {
      pages.trim();
      auto page = source.dictionary(context.page_refs[i].number, context.page_refs[i].generation);
      if (!page) continue;
      if (auto transition = read_page_transition(source, **page, i)) report.transitions.push_back(*transition);
    }
  });

  step([&] {
    list_document_fields(context, catalog, report.fields, report.has_javascript);
    report.xfa_layout = read_xfa_layout(source, catalog, report.fields.empty());
  });

  step([&] {
    LayerListing layers = list_layers(context, catalog);
    report.layers = std::move(layers.layers);
    report.radio_groups = std::move(layers.radio_groups);
    report.layer_order = std::move(layers.layer_order);
  });

  step([&] { list_fonts(context, report.fonts); });
  step([&] {
    list_embedded_files(context, catalog, report.attachments, report.has_javascript, budget);
    report.portfolio = read_portfolio(context, catalog, report.attachments);
  });

  step([&] {
    if (const CorvaneDictionary* open = dict_value(resolved(source, catalog, "OpenAction"))) {
      if (resolves_to_name(source, *open, "S", "JavaScript")) report.has_javascript = true;
    }
    report.open_destination = read_open_destination(context, catalog);
  });
}

}  // namespace sarnitex::render
