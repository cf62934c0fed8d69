#include "maldrin_interpret/optional_content.hpp"

#include <algorithm>

#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

void apply_oc_state_array(const maldrin_syntax::SyntaxDict& config, HiddenGroups& hidden, std::string_view key,
                          bool remove) {
  const std::optional<maldrin_syntax::SyntaxArray> array = config.get<maldrin_syntax::SyntaxArray>(key);
  if (!array) return;
  maldrin_syntax::SyntaxArrayIter it = array->iter();
  while (auto element = it.next_or_ref()) {
    const auto* ref = std::get_if<maldrin_syntax::SyntaxObjRef>(&*element);
    if (!ref) continue;
    if (remove)
      hidden.erase(*ref);
    else
      hidden.insert(*ref);
  }
}

}  // namespace sarnitex::maldrin_interpret

namespace sarnitex::maldrin_interpret {

namespace ms = maldrin_syntax;

namespace {

constexpr std::size_t kMaxUsageApplications = 256;
constexpr std::size_t kMaxUsageCategories = 16;
constexpr std::size_t kMaxUsageGroups = 4096;
constexpr std::uint32_t kMaxExpressionDepth = 32;

// The references written in an array, in order.
std::vector<ms::SyntaxObjRef> references_in(const ms::SyntaxArray& array) {
  std::vector<ms::SyntaxObjRef> out;
  ms::SyntaxArrayIter it = array.iter();
  while (auto element = it.next_or_ref())
    if (const auto* ref = std::get_if<ms::SyntaxObjRef>(&*element)) out.push_back(*ref);
  return out;
}

bool name_is(const std::optional<ms::SyntaxName>& name, std::string_view value) { return name && name->str() == value; }

void push_and(std::vector<std::uint8_t>& visibility, bool visible) {
  const bool outer = visibility.empty() || visibility.back() != 0;
  visibility.push_back(visible && outer ? 1 : 0);
}

void apply_view_usage(const ms::SyntaxDict& config, HiddenGroups& hidden) {
  const std::optional<ms::SyntaxArray> applications = config.get<ms::SyntaxArray>("AS");
  if (!applications) return;
  HiddenGroups on, off;
  std::size_t groups_seen = 0;
  ms::SyntaxArrayIter it = applications->iter();
  for (std::size_t index = 0; index < kMaxUsageApplications; ++index) {
    auto element = it.next_or_ref();
    if (!element) break;
    std::optional<ms::SyntaxDict> entry;
    if (const auto* ref = std::get_if<ms::SyntaxObjRef>(&*element))
      entry = ms::resolve_chain<ms::SyntaxDict>(applications->context(), *ref);
    else if (const auto* dict = std::get<ms::SyntaxObject>(*element).get_if<ms::SyntaxDict>())
      entry = *dict;
    if (!entry || !name_is(entry->get<ms::SyntaxName>("Event"), "View")) continue;
    const std::optional<ms::SyntaxArray> category = entry->get<ms::SyntaxArray>("Category");
    if (!category) continue;
    bool view = false;
    ms::SyntaxArrayIter cats = category->iter();
    for (std::size_t c = 0; c < kMaxUsageCategories && !view; ++c) {
      auto cat = cats.next_or_ref();
      if (!cat) break;
      if (const auto* object = std::get_if<ms::SyntaxObject>(&*cat))
        if (const auto* name = object->get_if<ms::SyntaxName>()) view = name->str() == "View";
    }
    if (!view) continue;
    const std::optional<ms::SyntaxArray> groups = entry->get<ms::SyntaxArray>("OCGs");
    if (!groups) continue;
    ms::SyntaxArrayIter git = groups->iter();
    while (groups_seen < kMaxUsageGroups) {
      auto g = git.next_or_ref();
      if (!g) break;
      ++groups_seen;
      const auto* ref = std::get_if<ms::SyntaxObjRef>(&*g);
      if (!ref) continue;
      const std::optional<ms::SyntaxDict> group = ms::resolve_chain<ms::SyntaxDict>(groups->context(), *ref);
      if (!group) continue;
      const std::optional<ms::SyntaxDict> usage = group->get<ms::SyntaxDict>("Usage");
      const std::optional<ms::SyntaxDict> view_usage = usage ? usage->get<ms::SyntaxDict>("View") : std::nullopt;
      const std::optional<ms::SyntaxName> state =
          view_usage ? view_usage->get<ms::SyntaxName>("ViewState") : std::nullopt;
      if (name_is(state, "OFF")) {
        off.insert(*ref);
        on.erase(*ref);
      } else if (name_is(state, "ON") && !off.contains(*ref)) {
        on.insert(*ref);
      }
    }
  }
  for (const ms::SyntaxObjRef& ref : on) hidden.erase(ref);
  for (const ms::SyntaxObjRef& ref : off) hidden.insert(ref);
}

}  // namespace

OptionalContent OptionalContent::from_catalog(const ms::SyntaxDict* catalog, bool apply_view_usage_flag,
                                              const std::vector<std::pair<ms::SyntaxObjRef, bool>>& overrides) {
  OptionalContent oc;
  const std::optional<ms::SyntaxDict> properties =
      catalog ? catalog->get<ms::SyntaxDict>("OCProperties") : std::nullopt;
  const std::optional<ms::SyntaxDict> config = properties ? properties->get<ms::SyntaxDict>("D") : std::nullopt;
  if (config) {
    std::vector<ms::SyntaxObjRef> listed;
    if (const std::optional<ms::SyntaxArray> ocgs = properties->get<ms::SyntaxArray>("OCGs")) listed = references_in(*ocgs);
    oc.groups.insert(listed.begin(), listed.end());
    if (name_is(config->get<ms::SyntaxName>("BaseState"), "OFF")) oc.hidden.insert(listed.begin(), listed.end());
    apply_oc_state_array(*config, oc.hidden, "ON", true);
    apply_oc_state_array(*config, oc.hidden, "OFF", false);
    if (apply_view_usage_flag) apply_view_usage(*config, oc.hidden);
  }
  for (const auto& [ref, show] : overrides) {
    if (show)
      oc.hidden.erase(ref);
    else
      oc.hidden.insert(ref);
  }
  return oc;
}

Visibility evaluate_visibility_expression(const OptionalContent& oc, const ms::SyntaxArray& expression,
                                          std::uint32_t depth) {
  if (depth > kMaxExpressionDepth) return Visibility::Invalid;
  ms::SyntaxArrayIter it = expression.iter();
  auto first = it.next_or_ref();
  const ms::SyntaxName* op = nullptr;
  if (first)
    if (const auto* object = std::get_if<ms::SyntaxObject>(&*first)) op = object->get_if<ms::SyntaxName>();
  if (!op) return Visibility::Invalid;
  std::vector<bool> operands;
  bool invalid = false;
  while (auto element = it.next_or_ref()) {
    if (const auto* ref = std::get_if<ms::SyntaxObjRef>(&*element)) {
      if (!oc.groups.contains(*ref)) invalid = true;
      operands.push_back(!oc.hidden.contains(*ref));
    } else if (const auto* array = std::get<ms::SyntaxObject>(*element).get_if<ms::SyntaxArray>()) {
      const Visibility v = evaluate_visibility_expression(oc, *array, depth + 1);
      if (v == Visibility::Invalid) invalid = true;
      operands.push_back(v == Visibility::Visible);
    } else {
      invalid = true;
    }
  }
  if (invalid) return Visibility::Invalid;
  auto result = [](bool b) { return b ? Visibility::Visible : Visibility::Hidden; };
  const std::string_view name = op->str();
  if (name == "And" && !operands.empty())
    return result(std::all_of(operands.begin(), operands.end(), [](bool b) { return b; }));
  if (name == "Or" && !operands.empty())
    return result(std::any_of(operands.begin(), operands.end(), [](bool b) { return b; }));
  if (name == "Not" && operands.size() == 1) return result(!operands[0]);
  return Visibility::Invalid;
}

void push_membership_visibility(const OptionalContent& oc, std::vector<std::uint8_t>& visibility,
                                const ms::SyntaxDict& dict) {
  if (const std::optional<ms::SyntaxArray> ve = dict.get<ms::SyntaxArray>("VE")) {
    const Visibility v = evaluate_visibility_expression(oc, *ve, 0);
    if (v != Visibility::Invalid) {
      push_and(visibility, v == Visibility::Visible);
      return;
    }
  }
  OcPolicy policy = OcPolicy::AnyOn;
  if (const std::optional<ms::SyntaxName> p = dict.get<ms::SyntaxName>("P")) {
    if (p->str() == "AllOn") policy = OcPolicy::AllOn;
    else if (p->str() == "AnyOff") policy = OcPolicy::AnyOff;
    else if (p->str() == "AllOff") policy = OcPolicy::AllOff;
  }
  std::vector<ms::SyntaxObjRef> groups;
  if (const std::optional<ms::SyntaxArray> listed = dict.get<ms::SyntaxArray>("OCGs")) {
    groups = references_in(*listed);
  } else {
    const ms::Resolved<ms::SyntaxObject> written = dict.get_unresolved<ms::SyntaxObject>("OCGs");
    if (written.is_reference()) groups.push_back(written.reference());
  }
  bool visible = true;
  if (!groups.empty()) {
    std::size_t on = 0;
    for (const ms::SyntaxObjRef& g : groups) on += oc.hidden.contains(g) ? 0 : 1;
    switch (policy) {
      case OcPolicy::AllOn: visible = on == groups.size(); break;
      case OcPolicy::AnyOn: visible = on > 0; break;
      case OcPolicy::AnyOff: visible = on < groups.size(); break;
      case OcPolicy::AllOff: visible = on == 0; break;
    }
  }
  push_and(visibility, visible);
}

void push_group_visibility(const OptionalContent& oc, std::vector<std::uint8_t>& visibility,
                           const ms::SyntaxDict& dict, ms::SyntaxObjRef ref) {
  if (name_is(dict.get<ms::SyntaxName>("Type"), "OCMD")) {
    push_membership_visibility(oc, visibility, dict);
    return;
  }
  push_and(visibility, !oc.hidden.contains(ref));
}

bool push_object_visibility(const OptionalContent& oc, std::vector<std::uint8_t>& visibility,
                            const ms::SyntaxDict& object) {
  const std::optional<ms::SyntaxDict> dict = object.get<ms::SyntaxDict>("OC");
  if (!dict) return false;
  const ms::Resolved<ms::SyntaxObject> written = object.get_unresolved<ms::SyntaxObject>("OC");
  if (written.is_reference())
    push_group_visibility(oc, visibility, *dict, written.reference());
  else
    push_membership_visibility(oc, visibility, *dict);
  return true;
}

}  // namespace sarnitex::maldrin_interpret
