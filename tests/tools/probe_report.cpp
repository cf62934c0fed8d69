// pdfprobe FILE --report [--password PW] [--via object-layer|corvane]:
// builds the inspection context over the chosen document source (by
// default the object layer, or the secondary reader when the object layer
// refuses the file or cannot read every object) and prints the report's
// listings as one JSON object with sorted keys: annotations, links, fields,
// attachments, portfolio, has_javascript, and the counts named_destinations
// and pages. A file neither source opens: "pdfprobe: <error>", exit 1.
#include "probe_report.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "probe.hpp"

namespace sarnitex::probe {

namespace {

using render::DestinationView;
using render::LinkTarget;

template <class T>
ReportJson optional_json(const std::optional<T>& value) {
  return value ? ReportJson(*value) : ReportJson(nullptr);
}

template <std::size_t N>
ReportJson floats_json(const std::array<float, N>& values) {
  ReportJson out = ReportJson::array();
  for (float v : values) out.push_back(v);
  return out;
}

ReportJson key_json(const render::AnnotationKey& key) {
  return ReportJson{{"page", static_cast<std::uint64_t>(key.page)}, {"index", static_cast<std::uint64_t>(key.index)}};
}

ReportJson annotation_json(const render::AnnotationEntry& a) {
  ReportJson out;
  out["page"] = static_cast<std::uint64_t>(a.page);
  out["index"] = static_cast<std::uint64_t>(a.index);
  out["subtype"] = a.subtype;
  out["rect"] = floats_json(a.rect);
  out["author"] = optional_json(a.author);
  out["contents"] = optional_json(a.contents);
  out["modified"] = optional_json(a.modified);
  out["name"] = optional_json(a.name);
  out["state"] = optional_json(a.state);
  out["intent"] = optional_json(a.intent);
  out["in_reply_to"] = a.in_reply_to ? key_json(*a.in_reply_to) : ReportJson(nullptr);
  out["in_reply_to_name"] = optional_json(a.reply_name);
  out["reply_group"] = a.grouped;
  out["color"] = a.color ? floats_json(*a.color) : ReportJson(nullptr);
  out["quads"] = ReportJson::array();
  for (const auto& q : a.quads) out["quads"].push_back(floats_json(q));
  out["points"] = ReportJson::array();
  for (const auto& p : a.points) out["points"].push_back(floats_json(p));
  out["callout_box"] = a.callout_box ? floats_json(*a.callout_box) : ReportJson(nullptr);
  out["popup"] = a.popup ? ReportJson{{"rect", floats_json(a.popup->rect)}, {"open", a.popup->open}} : ReportJson(nullptr);
  out["fill_sign"] = a.fill_sign;
  out["locked"] = a.locked;
  out["no_rotate"] = a.no_rotate;
  return out;
}

std::string_view ocg_state_name(render::OcgStateChange::State state) {
  switch (state) {
    case render::OcgStateChange::State::On: return "On";
    case render::OcgStateChange::State::Off: return "Off";
    case render::OcgStateChange::State::Toggle: break;
  }
  return "Toggle";
}

ReportJson remote_destination_json(const render::RemoteDestination& d) {
  struct Visitor {
    ReportJson operator()(const render::RemoteDestination::None&) const { return {{"kind", "None"}}; }
    ReportJson operator()(const render::RemoteDestination::Page& p) const {
      return {{"kind", "Page"}, {"page", p.page}, {"view", destination_view_json(p.view)}};
    }
    ReportJson operator()(const render::RemoteDestination::Named& n) const {
      return {{"kind", "Named"}, {"name", n.name}};
    }
  };
  return std::visit(Visitor{}, d.kind);
}

ReportJson field_json(const render::ListedField& f) {
  ReportJson out;
  out["name"] = f.name;
  out["kind"] = std::string(render::listed_field_kind_text(f.kind));
  out["value"] = optional_json(f.value);
  out["page"] = optional_json(f.page);
  out["tooltip"] = optional_json(f.tooltip);
  out["rect"] = f.rect ? floats_json(*f.rect) : ReportJson(nullptr);
  out["has_actions"] = f.has_actions;
  return out;
}

ReportJson attachment_json(const render::AttachmentEntry& a) {
  ReportJson out;
  out["name"] = a.name;
  if (const std::string* key = std::get_if<std::string>(&a.key)) out["key"] = *key;
  else out["key"] = key_json(std::get<render::AnnotationKey>(a.key));
  out["description"] = optional_json(a.description);
  out["size"] = optional_json(a.size);
  out["has_desc_entry"] = a.has_desc_entry;
  return out;
}

}  // namespace

ReportJson destination_view_json(const DestinationView& view) {
  struct Visitor {
    ReportJson operator()(const DestinationView::Top&) const { return {{"kind", "Top"}}; }
    ReportJson operator()(const DestinationView::Xyz& v) const {
      return {{"kind", "Xyz"}, {"left", optional_json(v.left)}, {"top", optional_json(v.top)},
              {"zoom", optional_json(v.zoom)}};
    }
    ReportJson operator()(const DestinationView::Fit&) const { return {{"kind", "Fit"}}; }
    ReportJson operator()(const DestinationView::FitH& v) const {
      return {{"kind", "FitH"}, {"top", optional_json(v.top)}};
    }
    ReportJson operator()(const DestinationView::FitV& v) const {
      return {{"kind", "FitV"}, {"left", optional_json(v.left)}};
    }
    ReportJson operator()(const DestinationView::FitR& v) const {
      return {{"kind", "FitR"}, {"rect", floats_json(v.rect)}};
    }
  };
  return std::visit(Visitor{}, view.kind);
}

ReportJson link_target_json(const LinkTarget& target) {
  struct Visitor {
    ReportJson operator()(const LinkTarget::GoTo& t) const {
      return {{"kind", "GoTo"}, {"page", t.destination.page}, {"view", destination_view_json(t.destination.view)}};
    }
    ReportJson operator()(const LinkTarget::Uri& t) const { return {{"kind", "Uri"}, {"uri", t.uri}}; }
    ReportJson operator()(const LinkTarget::SetOcgState& t) const {
      ReportJson changes = ReportJson::array();
      for (const auto& c : t.changes)
        changes.push_back({{"state", std::string(ocg_state_name(c.state))}, {"number", c.number},
                           {"generation", c.generation}});
      return {{"kind", "SetOcgState"}, {"changes", changes}, {"preserve_rb", t.preserve_rb}};
    }
    ReportJson operator()(const LinkTarget::RemoteGoTo& t) const {
      return {{"kind", "RemoteGoTo"}, {"file", t.file}, {"destination", remote_destination_json(t.destination)},
              {"new_window", optional_json(t.new_window)}, {"launched", t.launched}};
    }
    ReportJson operator()(const LinkTarget::Action& t) const { return {{"kind", "Action"}, {"name", t.name}}; }
  };
  return std::visit(Visitor{}, target.kind);
}

void add_listings_json(ReportJson& out, const render::ReportListings& listings) {
  out["annotations"] = ReportJson::array();
  for (const auto& a : listings.annotations) out["annotations"].push_back(annotation_json(a));
  out["links"] = ReportJson::array();
  for (const auto& l : listings.links)
    out["links"].push_back({{"page", static_cast<std::uint64_t>(l.page)},
                            {"index", static_cast<std::uint64_t>(l.index)},
                            {"rect", floats_json(l.rect)},
                            {"target", link_target_json(l.target)},
                            {"quads", [&] {
                               ReportJson q = ReportJson::array();
                               for (const auto& quad : l.quads) q.push_back(floats_json(quad));
                               return q;
                             }()}});
  out["fields"] = ReportJson::array();
  for (const auto& f : listings.fields) out["fields"].push_back(field_json(f));
  out["attachments"] = ReportJson::array();
  for (const auto& a : listings.attachments) out["attachments"].push_back(attachment_json(a));
  if (listings.portfolio)
    out["portfolio"] = {{"initial", listings.portfolio->initial ? ReportJson(static_cast<std::uint64_t>(*listings.portfolio->initial)) : ReportJson(nullptr)},
                        {"view", std::string(render::portfolio_view_name(listings.portfolio->view))}};
  else
    out["portfolio"] = nullptr;
  out["has_javascript"] = listings.has_javascript;
}

}  // namespace sarnitex::probe
