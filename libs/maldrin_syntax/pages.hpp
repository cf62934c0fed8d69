#pragma once
// The page tree: the pages of a loaded document in page order with their
// effective boxes, rotation, user unit and resources, the transform from a
// page's user space onto its rendered area, and, when the tree cannot be
// walked, the pages found by scanning every object of the table.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_syntax {

enum class PageRotation : std::uint8_t { None = 0, Rotate90 = 1, Rotate180 = 2, Rotate270 = 3 };

struct SyntaxPage {
  SharedResources resources;
  SyntaxDict dict;
  SyntaxRect media_box;
  SyntaxRect crop_box;  // already clipped to the media box
  PageRotation rotation = PageRotation::None;
  float user_unit = 1.0f;
};

struct SyntaxPageList {
  std::vector<SyntaxPage> pages;
  SyntaxDocument document;
};

// What a page inherits from the nodes above it.
struct SyntaxInherited {
  std::optional<SyntaxRect> media_box;
  std::optional<SyntaxRect> crop_box;
  std::optional<std::int32_t> rotate;
};

struct SyntaxObjRefLess {
  bool operator()(const SyntaxObjRef& a, const SyntaxObjRef& b) const {
    return a.number != b.number ? a.number < b.number : a.generation < b.generation;
  }
};
using SyntaxVisitedSet = std::set<SyntaxObjRef, SyntaxObjRefLess>;

inline constexpr std::uint32_t kMaxPageTreeDepth = 256;

// The page list, or nothing when the tree could not be walked and the
// fallback scan found no page.
std::optional<SyntaxPageList> maldrin_page_list(const SyntaxDocument& document);

bool maldrin_walk_page_tree(const SyntaxDict& node, std::vector<SyntaxPage>& out, SyntaxInherited inherited,
                            const SharedResources& resources, SyntaxVisitedSet& visited, std::uint32_t depth);

std::optional<SyntaxPage> maldrin_build_page(const SyntaxDict& page, const SyntaxInherited& inherited,
                                             const SharedResources& resources, bool require_contents);

// The pages found among the table's objects in file order.
std::vector<SyntaxPage> maldrin_page_scan(const SyntaxDocument& document);

// x' = a x + c y + e, y' = b x + d y + f.
struct SyntaxTransform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const SyntaxTransform&) const = default;
};

SyntaxTransform maldrin_page_render_box(const SyntaxPage& page, bool y_down);

// A rectangle's width and height, rounded to single precision, are finite
// and larger than 2^-12.
bool maldrin_rect_usable(const SyntaxRect& r);
// `box` clipped to `bounds`; a NaN side takes the other box's value.
SyntaxRect maldrin_clip_rect(const SyntaxRect& box, const SyntaxRect& bounds);

}  // namespace sarnitex::maldrin_syntax
