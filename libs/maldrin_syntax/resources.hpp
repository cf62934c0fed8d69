#pragma once
// Resources records chained from the innermost content outwards (nested
// content, page, page tree nodes), and the lookups that search them
// category by category, falling back to the enclosing records. Marked
// content property lists are the exception: they are taken from one
// record's Properties slot, never searched outwards.
#include <memory>
#include <optional>
#include <string_view>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/object.hpp"

namespace sarnitex::maldrin_syntax {

struct SyntaxResources;
using SharedResources = std::shared_ptr<const SyntaxResources>;

struct SyntaxResources {
  SyntaxContext context;
  SharedResources parent;
  // The Properties of the outermost content in the chain (the page).
  std::optional<SyntaxDict> top_properties;
  std::optional<SyntaxDict> ext_g_state;
  std::optional<SyntaxDict> font;
  std::optional<SyntaxDict> properties;
  std::optional<SyntaxDict> color_space;
  std::optional<SyntaxDict> x_object;
  std::optional<SyntaxDict> pattern;
  std::optional<SyntaxDict> shading;
};

// The seven categories of a Resources dictionary (all empty without one),
// chained to `parent`.
SharedResources maldrin_page_resources(const std::optional<SyntaxDict>& resources, SharedResources parent,
                                       SyntaxContext context);
// A page tree node's or a page's record: its Properties are its own
// Resources' (when it has a Resources dictionary) or what its parent sees.
SharedResources maldrin_node_resources(bool has_resources, const SyntaxDict& resources,
                                       const SharedResources& inherited);
// Nested content's record: its own Properties, or the page's when it has no
// Resources dictionary.
SharedResources maldrin_marked_content_properties(bool has_resources, const SyntaxDict& resources,
                                                  const SharedResources& enclosing);
// A record for content drawn with a Resources dictionary of its own.
SharedResources maldrin_resources_with_parent(const SyntaxDict& resources, const SharedResources& enclosing);

// The lookups, innermost record first; references followed for at most 33
// resolutions.
std::optional<SyntaxObject> maldrin_resources_pattern(const SyntaxResources& record, std::string_view name);
std::optional<SyntaxObject> maldrin_resources_shading(const SyntaxResources& record, std::string_view name);
std::optional<SyntaxStream> maldrin_resources_x_object(const SyntaxResources& record, std::string_view name);
std::optional<SyntaxObject> maldrin_resources_color_space(const SyntaxResources& record, std::string_view name);
std::optional<SyntaxDict> maldrin_resources_ext_g_state(const SyntaxResources& record, std::string_view name);
std::optional<SyntaxDict> maldrin_resources_font(const SyntaxResources& record, std::string_view name);

}  // namespace sarnitex::maldrin_syntax
