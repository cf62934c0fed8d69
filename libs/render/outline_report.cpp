#include "render/outline_report.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "render/form_fields.hpp"
#include "render/resolved_values.hpp"

namespace sarnitex::render {

namespace {

std::optional<float> number_of(const CorvaneObject* value) {
  if (!value) return std::nullopt;
  if (const std::int64_t* i = value->as_integer()) return static_cast<float>(*i);
  if (const float* r = value->as_real()) return *r;
  return std::nullopt;
}

std::optional<std::array<float, 3>> read_color(const DocSource& source, const CorvaneDictionary& item) {
  const CorvaneObject* value = resolved(source, item, "C");
  const CorvaneArray* array = value ? value->as_array() : nullptr;
  if (!array || array->size() != 3) return std::nullopt;
  std::array<float, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::optional<float> n = number_of(resolved(source, (*array)[i]));
    if (!n) return std::nullopt;
    rgb[i] = std::fmin(std::fmax(*n, 0.0f), 1.0f);
  }
  if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) return std::nullopt;
  return rgb;
}

// The item's target: a destination here gives the page and view, any
// other link target the action.
void read_target(InspectionContext& context, const CorvaneDictionary& item, OutlineItem& out, std::uint64_t& budget) {
  const DocSource& source = context.source();
  if (const CorvaneObject* dest = item.find("Dest")) {
    if (std::optional<Destination> d = parse_destination(context, *dest, 0)) {
      out.page = d->page;
      out.view = d->view;
      return;
    }
  }
  const CorvaneDictionary* action = dict_value(resolved(source, item, "A"));
  if (!action) return;
  std::optional<LinkTarget> target;
  if (action->contains("S")) {
    target = read_link_action(context, *action, budget);
  } else if (const CorvaneObject* d = action->find("D")) {
    if (std::optional<Destination> dest = parse_destination(context, *d, 0))
      target = LinkTarget{LinkTarget::GoTo{*dest}};
  }
  if (!target) return;
  if (const auto* go = std::get_if<LinkTarget::GoTo>(&target->kind)) {
    out.page = go->destination.page;
    out.view = go->destination.view;
  } else {
    out.action = std::move(*target);
  }
}

// Closes the open items down to `level` into their parents (or the top).
void close_to(std::vector<std::pair<std::size_t, OutlineItem>>& open, std::vector<OutlineItem>& top,
              std::size_t level) {
  while (!open.empty() && open.back().first >= level) {
    OutlineItem done = std::move(open.back().second);
    open.pop_back();
    if (open.empty()) top.push_back(std::move(done));
    else open.back().second.children.push_back(std::move(done));
  }
}

}  // namespace

OutlineSummary read_outline(InspectionContext& context, const CorvaneDictionary& catalog, std::uint64_t& budget) {
  OutlineSummary summary;
  const DocSource& source = context.source();
  const CorvaneDictionary* outlines = dict_value(resolved(source, catalog, "Outlines"));
  if (!outlines) return summary;
  const CorvaneObject* first = outlines->find("First");
  if (!first) return summary;

  // One slot per level: the next object to visit there, or empty.
  std::vector<std::optional<CorvaneObject>> slots{*first};
  ObjectIdSet visited;
  std::vector<std::pair<std::size_t, OutlineItem>> flat;
  while (!slots.empty()) {
    if (!slots.back()) {
      slots.pop_back();
      continue;
    }
    const CorvaneObject object = std::move(*slots.back());
    slots.back().reset();
    if (const CorvaneObjectId* id = object.as_reference()) {
      if (!visited.insert(*id).second) continue;
    }
    const CorvaneDictionary* item = dict_value(resolved(source, object));
    if (!item) continue;
    if (flat.size() >= kMaxOutlineItems) {
      summary.more = true;
      break;
    }
    const std::size_t level = slots.size() - 1;
    if (const CorvaneObject* next = item->find("Next")) slots.back() = *next;

    OutlineItem out;
    read_target(context, *item, out, budget);
    if (const CorvaneObject* child = item->find("First")) {
      if (level >= kMaxOutlineLevel) summary.more = true;
      else slots.emplace_back(*child);
    }
    if (const CorvaneObject* count = item->find("Count")) {
      if (const std::int64_t* n = count->as_integer()) out.open = *n > 0;
    }
    BudgetedText title = read_budgeted_text_entry(context, *item, "Title", context.text_budget);
    if (title.status == BudgetedText::Status::Text) out.title = std::move(title.text);
    out.color = read_color(source, *item);
    if (const CorvaneObject* flags = resolved(source, *item, "F")) {
      if (const std::int64_t* f = flags->as_integer()) {
        out.italic = (*f & 1) != 0;
        out.bold = (*f & 2) != 0;
      }
    }
    flat.emplace_back(level, std::move(out));
  }

  std::vector<std::pair<std::size_t, OutlineItem>> open;
  for (auto& [level, item] : flat) {
    close_to(open, summary.items, level);
    open.emplace_back(level, std::move(item));
  }
  close_to(open, summary.items, 0);
  return summary;
}

}  // namespace sarnitex::render
