#include "maldrin_syntax/resources.hpp"

#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_syntax {

namespace {

std::optional<SyntaxDict> category(const std::optional<SyntaxDict>& resources, const char* key) {
  if (!resources) return std::nullopt;
  return resources->get<SyntaxDict>(key);
}

std::optional<SyntaxDict> properties_of(bool has_resources, const SyntaxDict& resources) {
  if (!has_resources) return std::nullopt;
  return resources.get<SyntaxDict>("Properties");
}

SyntaxResources fill(const std::optional<SyntaxDict>& resources, SharedResources parent, SyntaxContext context) {
  SyntaxResources r;
  r.context = std::move(context);
  r.ext_g_state = category(resources, "ExtGState");
  r.font = category(resources, "Font");
  r.properties = category(resources, "Properties");
  r.color_space = category(resources, "ColorSpace");
  r.x_object = category(resources, "XObject");
  r.pattern = category(resources, "Pattern");
  r.shading = category(resources, "Shading");
  r.top_properties = parent ? parent->top_properties : r.properties;
  r.parent = std::move(parent);
  return r;
}

// The first record from the innermost outwards whose category dictionary
// yields the name.
template <class T, class Read>
std::optional<T> chained(const SyntaxResources& record, std::optional<SyntaxDict> SyntaxResources::*slot, Read&& read) {
  for (const SyntaxResources* r = &record; r; r = r->parent.get()) {
    const std::optional<SyntaxDict>& dict = r->*slot;
    if (!dict) continue;
    if (std::optional<T> found = read(*dict)) return found;
  }
  return std::nullopt;
}

std::optional<SyntaxDict> dictionary_entry(const SyntaxDict& dict, std::string_view name) {
  auto object = dict.get<SyntaxObject>(name);
  if (!object || object->kind() != SyntaxObject::Kind::Dictionary) return std::nullopt;
  return *object->get_if<SyntaxDict>();
}

}  // namespace

SharedResources maldrin_page_resources(const std::optional<SyntaxDict>& resources, SharedResources parent,
                                       SyntaxContext context) {
  return std::make_shared<const SyntaxResources>(fill(resources, std::move(parent), std::move(context)));
}

SharedResources maldrin_node_resources(bool has_resources, const SyntaxDict& resources,
                                       const SharedResources& inherited) {
  SyntaxResources r = fill(has_resources ? std::optional<SyntaxDict>(resources) : std::nullopt, inherited,
                           inherited ? inherited->context : SyntaxContext());
  if (has_resources) {
    r.properties = properties_of(true, resources);
    r.top_properties = r.properties;
  } else {
    r.properties = inherited ? inherited->properties : std::nullopt;
    r.top_properties = r.properties;
  }
  return std::make_shared<const SyntaxResources>(std::move(r));
}

SharedResources maldrin_marked_content_properties(bool has_resources, const SyntaxDict& resources,
                                                  const SharedResources& enclosing) {
  SyntaxResources r = fill(has_resources ? std::optional<SyntaxDict>(resources) : std::nullopt, enclosing,
                           enclosing ? enclosing->context : SyntaxContext());
  if (has_resources)
    r.properties = properties_of(true, resources);
  else
    r.properties = enclosing ? enclosing->top_properties : std::nullopt;
  return std::make_shared<const SyntaxResources>(std::move(r));
}

SharedResources maldrin_resources_with_parent(const SyntaxDict& resources, const SharedResources& enclosing) {
  return maldrin_page_resources(resources, enclosing, enclosing ? enclosing->context : SyntaxContext());
}

std::optional<SyntaxObject> maldrin_resources_pattern(const SyntaxResources& record, std::string_view name) {
  return chained<SyntaxObject>(record, &SyntaxResources::pattern,
                               [&](const SyntaxDict& d) { return d.get<SyntaxObject>(name); });
}

std::optional<SyntaxObject> maldrin_resources_shading(const SyntaxResources& record, std::string_view name) {
  return chained<SyntaxObject>(record, &SyntaxResources::shading,
                               [&](const SyntaxDict& d) { return d.get<SyntaxObject>(name); });
}

std::optional<SyntaxStream> maldrin_resources_x_object(const SyntaxResources& record, std::string_view name) {
  return chained<SyntaxStream>(record, &SyntaxResources::x_object, [&](const SyntaxDict& d) -> std::optional<SyntaxStream> {
    auto object = d.get<SyntaxObject>(name);
    if (!object || object->kind() != SyntaxObject::Kind::Stream) return std::nullopt;
    return *object->get_if<SyntaxStream>();
  });
}

std::optional<SyntaxObject> maldrin_resources_color_space(const SyntaxResources& record, std::string_view name) {
  return chained<SyntaxObject>(record, &SyntaxResources::color_space,
                               [&](const SyntaxDict& d) { return d.get<SyntaxObject>(name); });
}

std::optional<SyntaxDict> maldrin_resources_ext_g_state(const SyntaxResources& record, std::string_view name) {
  return chained<SyntaxDict>(record, &SyntaxResources::ext_g_state,
                             [&](const SyntaxDict& d) { return dictionary_entry(d, name); });
}

std::optional<SyntaxDict> maldrin_resources_font(const SyntaxResources& record, std::string_view name) {
  return chained<SyntaxDict>(record, &SyntaxResources::font,
                             [&](const SyntaxDict& d) { return dictionary_entry(d, name); });
}

}  // namespace sarnitex::maldrin_syntax
