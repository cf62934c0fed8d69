#include "probe_organize_nav.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "organize/delete_pages.hpp"
#include "organize/destinations.hpp"
#include "organize/name_tree.hpp"
#include "organize/outline.hpp"
#include "organize/page_labels.hpp"
#include "support/utf8.hpp"

namespace sarnitex::probe {
namespace {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : support::utf8_lossy(text)) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string json_number(double v) { return std::isfinite(v) ? fmt::format("{}", v) : "null"; }

const char* style_text(organize::LabelStyle s) {
  switch (s) {
    case organize::LabelStyle::Decimal: return "D";
    case organize::LabelStyle::UpperRoman: return "R";
    case organize::LabelStyle::LowerRoman: return "r";
    case organize::LabelStyle::UpperAlpha: return "A";
    case organize::LabelStyle::LowerAlpha: return "a";
    case organize::LabelStyle::None: return "none";
  }
  return "none";
}

std::string labels_json(const cos::Document& doc) {
  auto ranges = organize::read_page_labels(doc);
  if (!ranges) return "{\"error\":" + json_text(ranges.error().message()) + "}";
  std::string out = "{\"ranges\":[";
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    const auto& r = (*ranges)[i];
    out += fmt::format("{}{{\"first\":{},\"prefix\":{},\"start\":{},\"style\":\"{}\"}}", i ? "," : "", r.first_number,
                       json_text(r.prefix), r.start_page, style_text(r.style));
  }
  out += "],\"texts\":[";
  const std::size_t pages = organize::page_count(doc).value_or(0);
  for (std::size_t p = 0; p < pages; ++p) {
    auto t = organize::label_text_at(organize::range_for_page(*ranges, p), p);
    if (!t) return "{\"error\":" + json_text(t.error().message()) + "}";
    out += (p ? "," : "") + json_text(*t);
  }
  return out + "]}";
}

std::string outline_json(const cos::Document& doc) {
  const auto listing = organize::outline_tree(doc, 32, 0, UINT64_MAX);
  std::string out = "[";
  for (std::size_t i = 0; i < listing.items.size(); ++i) {
    const auto& item = listing.items[i];
    std::string colour = "null", view = "null", path = "[";
    if (item.colour)
      colour = fmt::format("[{},{},{}]", json_number((*item.colour)[0]), json_number((*item.colour)[1]),
                           json_number((*item.colour)[2]));
    if (item.view) {
      view = "{\"kind\":" + json_text(item.view->kind) + ",\"values\":[";
      for (std::size_t k = 0; k < item.view->count; ++k)
        view += (k ? "," : "") + (item.view->values[k] ? json_number(*item.view->values[k]) : "null");
      view += "]}";
    }
    for (std::size_t k = 0; k < item.path.size(); ++k) path += (k ? "," : "") + std::to_string(item.path[k]);
    path += "]";
    out += fmt::format("{}{{\"bold\":{},\"colour\":{},\"italic\":{},\"open\":{},\"page\":{},\"path\":{},\"title\":{},"
                       "\"view\":{}}}",
                       i ? "," : "", item.bold, colour, item.italic, item.open,
                       item.page ? std::to_string(*item.page + 1) : "null", path, json_text(item.title), view);
  }
  return out + "]";
}

std::string dests_json(const cos::Document& doc) {
  organize::DestinationResolver resolver = organize::DestinationResolver::with_pages(doc);
  std::vector<std::string> names;
  for (const auto& [name, value] : organize::destination_name_table(doc)) names.push_back(name);
  if (auto root = cos::trailer_root(doc.trailer)) {
    cos::SharedObject catalog = doc.object_or_null(root->number, root->generation);
    if (const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary())
      if (const cos::Object* dests = c->get("Dests")) {
        cos::SharedObject d = doc.resolve(*dests);
        if (const cos::Dictionary* dd = d->dictionary_or_stream_dictionary())
          for (const auto& e : dd->entries()) names.push_back(e.key);
      }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<std::size_t> page;
    if (auto dest = organize::resolve_destination(resolver, doc, cos::Object::string(names[i])))
      page = organize::destination_page_index(resolver, *dest);
    out += (i ? "," : "") + json_text(names[i]) + ":" + (page ? std::to_string(*page + 1) : "null");
  }
  return out + "}";
}

std::string attachments_json(const cos::Document& doc) {
  std::string out = "[";
  const auto entries = organize::embedded_files(doc);
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? "," : "") + json_text(cos::decode_text_string(std::string_view(entries[i].key)));
  return out + "]";
}

void check(const organize::Result<void>& r, NavigationSteps& steps) {
  if (!r) steps.fail(r.error().message());
}

std::uint64_t number(const std::string& s, NavigationSteps& steps, const char* usage) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) steps.fail(usage);
  return v;
}

}  // namespace

bool organize_navigation_step(cos::Document& doc, const std::string& op,
                              const std::function<const std::string&()>& value, NavigationSteps& steps) {
  if (op == "--labels") {
    steps.reads += ",\"labels\":" + labels_json(doc);
  } else if (op == "--outline") {
    steps.reads += ",\"outline\":" + outline_json(doc);
  } else if (op == "--dests") {
    steps.reads += ",\"dests\":" + dests_json(doc);
  } else if (op == "--attachments") {
    steps.reads += ",\"attachments\":" + attachments_json(doc);
  } else if (op == "--delete") {
    check(organize::delete_pages(doc, steps.page_list(value())), steps);
  } else if (op == "--duplicate") {
    const std::string& v = value();
    const std::size_t at = v.rfind('@');
    std::optional<std::size_t> position;
    if (at != std::string::npos) {
      const std::uint64_t n = number(v.substr(at + 1), steps, "--duplicate LIST[@N]");
      if (n == 0) steps.fail("--duplicate LIST[@N]");
      position = n - 1;
    }
    check(organize::duplicate_pages(doc, steps.page_list(v.substr(0, at)), position), steps);
  } else if (op == "--replace") {
    const std::string& v = value();
    const std::size_t eq = v.find('='), hash = v.rfind('#');
    if (eq == std::string::npos || hash == std::string::npos || hash < eq) steps.fail("--replace LIST=SRC#LIST");
    cos::Document source = steps.open_source(v.substr(eq + 1, hash - eq - 1));
    check(organize::replace_pages(doc, steps.page_list(v.substr(0, eq)), source, steps.page_list(v.substr(hash + 1))),
          steps);
  } else if (op == "--set-labels") {
    const char* usage = "--set-labels A-B:STYLE[:PREFIX[:FIRST]]";
    const std::string& v = value();
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
      const std::size_t colon = v.find(':', start);
      if (colon == std::string::npos) break;
      parts.push_back(v.substr(start, colon - start));
      start = colon + 1;
    }
    parts.push_back(v.substr(start));
    if (parts.size() < 2) steps.fail(usage);
    const std::vector<std::size_t> pages = steps.page_list(parts[0]);
    if (pages.empty()) steps.fail(usage);
    static const std::vector<std::pair<std::string, organize::LabelStyle>> styles = {
        {"D", organize::LabelStyle::Decimal},    {"R", organize::LabelStyle::UpperRoman},
        {"r", organize::LabelStyle::LowerRoman}, {"A", organize::LabelStyle::UpperAlpha},
        {"a", organize::LabelStyle::LowerAlpha}, {"none", organize::LabelStyle::None}};
    std::optional<organize::LabelStyle> style;
    for (const auto& [name, s] : styles)
      if (name == parts[1]) style = s;
    if (!style) steps.fail(usage);
    const std::string prefix = parts.size() > 2 ? parts[2] : std::string();
    std::uint64_t first = parts.size() > 3 ? number(parts[3], steps, usage) : 1;
    if (first > UINT32_MAX) steps.fail(usage);
    check(organize::set_page_labels(doc, pages.front(), pages.back(), *style, prefix, static_cast<std::uint32_t>(first)),
          steps);
  } else {
    return false;
  }
  return true;
}

}  // namespace sarnitex::probe
