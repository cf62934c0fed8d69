#include "render/annotation_listing.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "render/annotation_threads.hpp"
#include "render/entry_readers.hpp"
#include "render/object_readers.hpp"
#include "render/report_values.hpp"
#include "render/text_trim.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

using Rect4 = std::array<float, 4>;

// An element of a page's Annots array, copied out of it (a reference,
// mostly), so that the pages and their arrays need not stay read.
struct Slot {
  std::size_t page = 0;
  std::size_t index = 0;
  CorvaneObject element;
};

using CollectedMap = std::unordered_map<CorvaneObjectId, AnnotationKey, ObjectIdHash>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Rect4 rect_of(const ObjectRect& r) { return {r.left, r.bottom, r.right, r.top}; }

std::optional<float> number_of(const CorvaneObject& value) {
  if (const std::int64_t* i = value.as_integer()) return static_cast<float>(*i);
  if (const float* r = value.as_real()) return *r;
  return std::nullopt;
}

// The key that orders floats by the IEEE 754 total order.
std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

const CorvaneDictionary* resolved_dictionary_entry(const DocSource& source, const CorvaneDictionary& dict,
                                                   std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  return value ? dictionary_of(*value) : nullptr;
}

// The type of an annotation dictionary is acceptable: absent, null, a
// reference that does not resolve, or the name Annot.
bool acceptable_type(const DocSource& source, const CorvaneDictionary& dict) {
  const CorvaneObject* type = dict.find("Type");
  if (!type) return true;
  const CorvaneObject* value = type;
  if (type->as_reference()) {
    auto target = source.dereference(*type);
    if (!target || !target->object) return true;
    value = target->object;
  }
  if (value->is_null()) return true;
  const corvane::CorvaneName* name = value->as_name();
  return name && name->bytes == "Annot";
}

bool is_skipped_subtype(std::string_view subtype) {
  static constexpr std::string_view kSkipped[] = {"3D",     "Popup",   "Movie",     "Widget",     "Screen",
                                                  "TrapNet", "RichMedia", "Watermark", "PrinterMark"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), subtype) != std::end(kSkipped);
}

// A colour component list that counts: every value finite and below 10^7 in
// magnitude; each clamped to [0, 1].
std::optional<std::array<float, 3>> counted_colour(std::array<float, 3> rgb) {
  for (float& c : rgb) {
    if (!std::isfinite(c) || !(std::fabs(c) < 10000000.0f)) return std::nullopt;
    c = std::clamp(c, 0.0f, 1.0f);
  }
  return rgb;
}

std::optional<std::array<float, 3>> read_colour(const DocSource& source, const CorvaneDictionary& dict,
                                                 bool free_text) {
  const CorvaneObject* c = resolved_entry(source, dict, "C");
  const CorvaneArray* array = c ? c->as_array() : nullptr;
  if (!array) return std::nullopt;
  if (array->size() == 3) {
    std::array<float, 3> rgb;
    for (std::size_t i = 0; i < 3; ++i) {
      std::optional<float> v = number_of(resolve_or_keep(source, (*array)[i]));
      if (!v) return std::nullopt;
      rgb[i] = *v;
    }
    return counted_colour(rgb);
  }
  if (free_text) return std::nullopt;
  if (array->size() == 1 || array->size() == 4) {
    std::array<float, 4> v;
    for (std::size_t i = 0; i < array->size(); ++i) {
      std::optional<float> n = number_of((*array)[i]);
      if (!n) return std::nullopt;
      v[i] = *n;
    }
    if (array->size() == 1) return counted_colour({v[0], v[0], v[0]});
    return counted_colour({(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])});
  }
  return std::nullopt;
}

// A token of a default appearance read as a 32-bit float; 0 when it does not
// parse.
float da_number(std::string_view token) {
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return 0;
  return value;
}

// The fill colour that a FreeText's /DA sets with rg before anything else.
void apply_da_colour(const std::string& da, std::optional<std::array<float, 3>>& colour) {
  std::vector<std::string_view> tokens;
  for (std::size_t pos = 0; pos < da.size();) {
    std::size_t start = pos;
    while (start < da.size()) {
      const Utf8Char ch = utf8_char_at(da, start);
      if (!is_unicode_white_space(ch.value)) break;
      start += ch.length;
    }
    std::size_t end = start;
    while (end < da.size()) {
      const Utf8Char ch = utf8_char_at(da, end);
      if (is_unicode_white_space(ch.value)) break;
      end += ch.length;
    }
    if (end > start) {
      const std::string_view token(da.data() + start, end - start);
      if (token == "rg") {
        const std::size_t n = tokens.size();
        if (n >= 3) colour = std::array<float, 3>{da_number(tokens[n - 3]), da_number(tokens[n - 2]), da_number(tokens[n - 1])};
        return;
      }
      tokens.push_back(token);
    }
    pos = end;
  }
}

bool fill_sign_flag(const DocSource& source, const CorvaneDictionary& dict, std::string_view subtype) {
  if (const CorvaneObject* v = resolved_entry(source, dict, "SXFillSign"))
    if (const bool* b = v->as_bool(); b && *b) return true;
  if (subtype == "Ink" && read_text_entry(source, dict, "Subj") == "Signature") return true;
  if (subtype == "FreeText" && read_name_entry(source, dict, "IT") == "FreeTextTypeWriter") return true;
  if (subtype == "Stamp") {
    const std::optional<std::string> name = read_name_entry(source, dict, "Name");
    if (name) {
      for (std::string_view mark : {"SXDot", "SXLine", "SXCheck", "SXCross", "SXTypedSignature"})
        if (*name == mark) return true;
      if ((*name == "SXCustomInitials" || *name == "SXCustomSignature") && annotation_picture_flag(dict, source))
        return true;
    }
  }
  return false;
}

std::vector<std::array<float, 2>> vertex_points(const DocSource& source, const CorvaneDictionary& dict,
                                                std::string_view subtype) {
  std::vector<std::array<float, 2>> points;
  const bool line = subtype == "Line";
  if (!line && subtype != "PolyLine" && subtype != "Polygon") return points;
  const CorvaneObject* value = resolved_entry(source, dict, line ? "L" : "Vertices");
  const CorvaneArray* array = value ? value->as_array() : nullptr;
  if (!array) return points;
  for (std::size_t i = 0; i + 1 < array->size(); i += 2)
    points.push_back({number_of((*array)[i]).value_or(0), number_of((*array)[i + 1]).value_or(0)});
  if (line && points.size() != 2) points.clear();
  return points;
}

void read_callout(const DocSource& source, const CorvaneDictionary& dict, AnnotationEntry& entry) {
  const std::optional<std::vector<float>> cl = read_number_array(source, dict, "CL");
  const std::optional<std::vector<float>> rd = read_number_array(source, dict, "RD");
  if (!cl || (cl->size() != 4 && cl->size() != 6) || !rd || rd->size() != 4) return;
  for (float v : *cl)
    if (!std::isfinite(v)) return;
  for (float v : *rd)
    if (!std::isfinite(v) || v < 0) return;
  const Rect4 box{entry.rect[0] + (*rd)[0], entry.rect[1] + (*rd)[1], entry.rect[2] - (*rd)[2],
                  entry.rect[3] - (*rd)[3]};
  if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) return;
  entry.callout_box = box;
  entry.points.clear();
  for (std::size_t i = 0; i + 2 < cl->size(); i += 2) entry.points.push_back({(*cl)[i], (*cl)[i + 1]});
}

std::optional<AnnotationPopup> read_popup(const DocSource& source, const CorvaneDictionary& dict,
                                          const CorvaneObjectId* self) {
  if (!self) return std::nullopt;
  const CorvaneDictionary* popup = resolved_dictionary_entry(source, dict, "Popup");
  if (!popup) return std::nullopt;
  const CorvaneObject* subtype = resolved_entry(source, *popup, "Subtype");
  const corvane::CorvaneName* name = subtype ? subtype->as_name() : nullptr;
  if (!name || name->bytes != "Popup") return std::nullopt;
  const CorvaneObject* parent = popup->find("Parent");
  const CorvaneObjectId* parent_id = parent ? parent->as_reference() : nullptr;
  if (!parent_id || *parent_id != *self) return std::nullopt;
  const CorvaneObject* rect = resolved_entry(source, *popup, "Rect");
  const CorvaneArray* array = rect ? rect->as_array() : nullptr;
  if (!array || array->size() != 4) return std::nullopt;
  float v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<float> n = number_of(resolve_or_keep(source, (*array)[i]));
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *n;
  }
  AnnotationPopup out;
  out.rect = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  if (const CorvaneObject* open = resolved_entry(source, *popup, "Open"))
    if (const bool* b = open->as_bool()) out.open = *b;
  return out;
}

std::optional<std::int64_t> flag_integer(const CorvaneObject& value) {
  if (const std::int64_t* i = value.as_integer()) return *i;
  if (const float* r = value.as_real()) {
    if (std::isnan(*r)) return 0;
    if (*r >= 9.2233720e18f) return std::numeric_limits<std::int64_t>::max();
    if (*r <= -9.2233720e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*r);
  }
  return std::nullopt;
}

std::string normalise_line_breaks(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

class AnnotationWalk {
 public:
  AnnotationWalk(const InspectionContext& context, ReportListings& report, std::uint64_t& budget)
      : context_(context), source_(context.source()), report_(report), budget_(budget) {}

  void run() {
    collect_slots();
    // What the annotations read is let go as the walk goes on.
    // Room for a link per annotation at most, taken at once: the list does
    // not grow by copies, and the room no link takes is never touched.
    report_.links.reserve(report_.links.size() + slots_.size());
    const TransientObjects annotations(source_, kTransientKeepBytes);
    for (const Slot& slot : slots_) {
      annotations.trim();
      process(slot);
    }
    std::stable_sort(report_.annotations.begin(), report_.annotations.end(),
                     [](const AnnotationEntry& a, const AnnotationEntry& b) {
                       if (a.page != b.page) return a.page < b.page;
                       return total_order_key(a.rect[3]) > total_order_key(b.rect[3]);
                     });
    sanitize_annotation_replies(report_.annotations);
    merge_replace_text_contents(report_.annotations);
  }

 private:
  void collect_slots() {
    std::vector<std::pair<std::uint64_t, CorvaneObjectId>> pages;
    pages.reserve(context_.page_index.size());
    for (const auto& [id, index] : context_.page_index) pages.emplace_back(index, id);
    std::sort(pages.begin(), pages.end());
    ObjectIdSet used_annots;
    const TransientObjects read_pages(source_, kTransientKeepBytes);
    for (const auto& [page_index, id] : pages) {
      read_pages.trim();
      auto page = source_.dictionary(id.number, id.generation);
      if (!page) continue;
      const CorvaneObject* annots = (*page)->find("Annots");
      if (!annots) continue;
      if (const CorvaneObjectId* ref = annots->as_reference())
        if (!used_annots.insert(*ref).second) continue;
      const CorvaneArray* array = resolve_or_keep(source_, *annots).as_array();
      if (!array) continue;
      for (std::size_t i = 0; i < array->size(); ++i) {
        const CorvaneObject& element = (*array)[i];
        if (const CorvaneObjectId* ref = element.as_reference()) {
          if (collected_.contains(*ref)) continue;
          collected_.emplace(*ref, AnnotationKey{page_index, i});
        }
        slots_.push_back({page_index, i, element});
      }
    }
  }

  void process(const Slot& slot) {
    const CorvaneDictionary* dict = dictionary_of(resolve_or_keep(source_, slot.element));
    const CorvaneObjectId* ref = slot.element.as_reference();
    if (!dict) {
      if (ref) context_.non_widget_annotations.insert(*ref);
      return;
    }
    if (!acceptable_type(source_, *dict)) return;
    const std::optional<std::string> subtype = read_name_entry(source_, *dict, "Subtype");
    if (ref && subtype != "Widget") context_.non_widget_annotations.insert(*ref);
    if (!subtype) return;
    if (*subtype == "Link") return link(slot, *dict);
    if (is_skipped_subtype(*subtype)) return;
    if (*subtype == "FileAttachment") attachment(slot, *dict);
    general(slot, *dict, *subtype);
  }

  void link(const Slot& slot, const CorvaneDictionary& dict) {
    const CorvaneDictionary* action = resolved_dictionary_entry(source_, dict, "A");
    if (action && read_name_entry(source_, *action, "S") == "JavaScript") report_.has_javascript = true;
    const CorvaneObject* rect_entry = resolved_entry(source_, dict, "Rect");
    if (!rect_entry) return;
    const Rect4 rect = rect_of(object_rect(*rect_entry));
    std::optional<LinkTarget> target;
    if (const CorvaneObject* dest = dict.find("Dest")) {
      std::optional<Destination> destination = parse_destination(context_, *dest, 0);
      if (!destination) return;
      target = LinkTarget{LinkTarget::GoTo{std::move(*destination)}};
    } else {
      if (!action) return;
      target = read_link_action(context_, *action, budget_);
      if (!target) return;
    }
    if (auto* uri = std::get_if<LinkTarget::Uri>(&target->kind)) {
      if (std::optional<std::string> resolved = resolve_link_uri(report_.uri_base, uri->uri)) {
        const std::uint64_t growth = resolved->size() > uri->uri.size() ? resolved->size() - uri->uri.size() : 0;
        if (budget_ >= growth) {
          budget_ -= growth;
          uri->uri = std::move(*resolved);
        }
      }
    }
    if (auto* named = std::get_if<LinkTarget::Action>(&target->kind); named && named->name == "JavaScript")
      report_.has_javascript = true;

    LinkEntry entry{slot.page, slot.index, rect, std::move(*target), {}};
    entry.quads = link_quads(dict, rect);
    report_.links.push_back(std::move(entry));
  }

  std::vector<QuadPoints> link_quads(const CorvaneDictionary& dict, const Rect4& rect) {
    if (budget_ < 32) return {};
    const CorvaneObject* entry = dict.find("QuadPoints");
    if (!entry) return {};
    const CorvaneObjectId* ref = entry->as_reference();
    if (ref && dropped_quads_.contains(*ref)) return {};
    const CorvaneArray* array = resolve_or_keep(source_, *entry).as_array();
    if (!array || array->size() > kMaxQuadNumbers) return {};
    std::vector<std::optional<float>> numbers;
    numbers.reserve(array->size());
    for (const CorvaneObject& element : *array) numbers.push_back(number_of(resolve_or_keep(source_, element)));
    std::vector<QuadPoints> quads = read_quad_points(numbers, rect);
    const std::uint64_t cost = 32 * static_cast<std::uint64_t>(quads.size());
    if (budget_ < cost) {
      if (ref) dropped_quads_.insert(*ref);
      return {};
    }
    budget_ -= cost;
    return quads;
  }

  void attachment(const Slot& slot, const CorvaneDictionary& dict) {
    const CorvaneObject* fs = dict.find("FS");
    if (!fs) return;
    AttachmentEntry entry;
    entry.key = AnnotationKey{slot.page, slot.index};
    auto contents_or_default = [&] {
      BudgetedText contents = read_budgeted_text_entry(context_, dict, "Contents", budget_);
      return contents.status == BudgetedText::Status::Text ? std::move(contents.text) : std::string("attachment");
    };
    if (const CorvaneDictionary* spec = dictionary_of(resolve_or_keep(source_, *fs))) {
      entry.size = embedded_file_size(context_, *spec, true);
      BudgetedText name = read_budgeted_text_entry(context_, *spec, "UF", budget_);
      if (name.status != BudgetedText::Status::Text) name = read_budgeted_text_entry(context_, *spec, "F", budget_);
      entry.name = name.status == BudgetedText::Status::Text ? std::move(name.text) : contents_or_default();
      BudgetedText desc = read_budgeted_text_entry(context_, *spec, "Desc", budget_);
      if (desc.status == BudgetedText::Status::Text) entry.description = std::move(desc.text);
      entry.has_desc_entry = spec->contains("Desc");
    } else {
      entry.name = contents_or_default();
    }
    report_.attachments.push_back(std::move(entry));
  }

  void general(const Slot& slot, const CorvaneDictionary& dict, const std::string& subtype) {
    if (limit_reached_) return;
    std::uint64_t precheck = 0;
    for (const char* key : {"T", "Contents", "M", "NM", "State", "DA"}) {
      const CorvaneObject* value = resolved_entry(source_, dict, key);
      if (!value) continue;
      if (const corvane::CorvaneName* n = value->as_name()) precheck = saturating_add(precheck, n->bytes.size());
      else if (const corvane::CorvaneString* s = value->as_string()) precheck = saturating_add(precheck, s->bytes.size());
    }
    if (saturating_add(total_, precheck) > kAnnotationSizeLimit) {
      limit_reached_ = true;
      return;
    }

    AnnotationEntry entry;
    entry.page = slot.page;
    entry.index = slot.index;
    entry.subtype = subtype;
    if (const CorvaneObject* rect = resolved_entry(source_, dict, "Rect")) entry.rect = rect_of(object_rect(*rect));
    const bool free_text = subtype == "FreeText";
    entry.color = read_colour(source_, dict, free_text);
    if (free_text)
      if (std::optional<std::string> da = read_text_entry(source_, dict, "DA")) apply_da_colour(*da, entry.color);

    if (const CorvaneObject* q = resolved_entry(source_, dict, "QuadPoints")) {
      if (const CorvaneArray* array = q->as_array()) {
        for (std::size_t i = 0; i + 8 <= array->size(); i += 8) {
          std::array<float, 8> quad;
          bool ok = true;
          for (std::size_t k = 0; k < 8 && ok; ++k) {
            std::optional<float> v = number_of(resolve_or_keep(source_, (*array)[i + k]));
            ok = v && std::isfinite(*v);
            if (ok) quad[k] = *v;
          }
          if (ok) entry.quads.push_back(quad);
        }
      }
    }

    if (const CorvaneObject* irt = dict.find("IRT")) {
      if (const CorvaneDictionary* target = dictionary_of(resolve_or_keep(source_, *irt)))
        entry.reply_name = read_text_entry(source_, *target, "NM");
      if (irt->as_reference()) {
        if (auto target = source_.dereference(*irt); target && target->was_reference) {
          if (auto it = collected_.find(target->id); it != collected_.end()) entry.in_reply_to = it->second;
        }
      }
    }
    entry.fill_sign = fill_sign_flag(source_, dict, subtype);
    entry.points = vertex_points(source_, dict, subtype);
    if (free_text) read_callout(source_, dict, entry);
    entry.popup = read_popup(source_, dict, slot.element.as_reference());

    entry.author = read_text_entry(source_, dict, "T");
    if (std::optional<std::string> contents = read_text_entry(source_, dict, "Contents"))
      entry.contents = normalise_line_breaks(std::move(*contents));
    if (std::optional<std::string> m = read_text_entry(source_, dict, "M")) entry.modified = parse_pdf_date(*m);
    entry.name = read_text_entry(source_, dict, "NM");
    entry.grouped = read_name_entry(source_, dict, "RT") == "Group";
    entry.state = read_text_entry(source_, dict, "State");
    if (!entry.state) {
      const std::optional<std::string> model = read_text_entry(source_, dict, "StateModel");
      if (model == "Marked") entry.state = "Unmarked";
      else if (model == "Review") entry.state = "None";
    }
    if (const CorvaneObject* f = resolved_entry(source_, dict, "F")) {
      if (const std::int64_t* i = f->as_integer()) entry.locked = (*i & 128) != 0;
      if (std::optional<std::int64_t> v = flag_integer(*f); v && *v >= 0 && *v <= 4294967295LL)
        entry.no_rotate = (*v & 16) != 0;
    }
    entry.intent = read_name_entry(source_, dict, "IT");

    std::uint64_t estimate = 360;
    for (const std::optional<std::string>* text : {&entry.author, &entry.contents, &entry.modified, &entry.name,
                                                   &entry.reply_name, &entry.state, &entry.intent})
      if (*text) estimate = saturating_add(estimate, (*text)->size());
    estimate = saturating_add(estimate, entry.subtype.size());
    estimate = saturating_add(estimate, 32 * static_cast<std::uint64_t>(entry.quads.size()));
    estimate = saturating_add(estimate, 8 * static_cast<std::uint64_t>(entry.points.size()));
    total_ = saturating_add(total_, std::max(estimate, precheck));
    if (total_ > kAnnotationSizeLimit) {
      limit_reached_ = true;
      return;
    }
    report_.annotations.push_back(std::move(entry));
  }

  const InspectionContext& context_;
  const DocSource& source_;
  ReportListings& report_;
  std::uint64_t& budget_;
  std::vector<Slot> slots_;
  CollectedMap collected_;
  ObjectIdSet dropped_quads_;
  std::uint64_t total_ = 0;
  bool limit_reached_ = false;
};

}  // namespace

std::optional<std::string> read_uri_base(const InspectionContext& context, const CorvaneDictionary& catalog) {
  const DocSource& source = context.source();
  const CorvaneDictionary* uri = resolved_dictionary_entry(source, catalog, "URI");
  if (!uri) return std::nullopt;
  const CorvaneObject* base = resolved_entry(source, *uri, "Base");
  const corvane::CorvaneString* string = base ? base->as_string() : nullptr;
  if (!string || string->bytes.size() > kMaxUriBaseBytes || support::first_utf8_error(string->bytes))
    return std::nullopt;
  return string->bytes;
}

void list_annotations(const InspectionContext& context, ReportListings& report, std::uint64_t& budget) {
  AnnotationWalk(context, report, budget).run();
}

void fill_report_listings(InspectionContext& context, ReportListings& report) {
  auto catalog = context.source().catalog();
  if (!catalog) return;
  report.uri_base = read_uri_base(context, **catalog);
  std::uint64_t budget = kReportTextBudget;
  list_annotations(context, report, budget);
  list_document_fields(context, **catalog, report.fields, report.has_javascript);
  list_embedded_files(context, **catalog, report.attachments, report.has_javascript, budget);
  report.portfolio = read_portfolio(context, **catalog, report.attachments);
}

}  // namespace sarnitex::render
