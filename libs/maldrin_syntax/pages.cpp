#include "maldrin_syntax/pages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_syntax {

namespace {

constexpr float kMinExtent = 0.000244140625f;  // 2^-12

bool extent_usable(double extent) {
  const float f = static_cast<float>(extent);
  return std::isfinite(f) && f > kMinExtent;
}

PageRotation rotation_of(std::int32_t degrees) {
  std::int32_t r = degrees % 360;
  if (r < 0) r += 360;
  switch (r) {
    case 90: return PageRotation::Rotate90;
    case 180: return PageRotation::Rotate180;
    case 270: return PageRotation::Rotate270;
    default: return PageRotation::None;
  }
}

enum class KidStep { Kid, Loop, End };

// The next element of a Kids array as a dictionary. A reference that leads
// back to a node on the path to this array (the node itself or one of its
// ancestors) is a loop: it is passed over, so only that repeated subtree is
// lost. Anything else that is not a dictionary ends the array.
KidStep next_kid(SyntaxArrayIter& it, std::optional<SyntaxDict>& kid) {
  SyntaxReader& reader = it.reader();
  reader.skip_whitespace_and_comments();
  const std::uint64_t start = reader.pos;
  auto ref = reader.parse_ref();
  if (!ref) {
    reader.pos = start;
    kid = it.next<SyntaxDict>();
    return kid ? KidStep::Kid : KidStep::End;
  }
  const SyntaxContext& context = it.context();
  for (int left = kMaxResolutions; left > 0; --left) {
    if (context.is_visiting(*ref)) return KidStep::Loop;
    Resolved<SyntaxDict> r = resolve_object<SyntaxDict>(context, *ref);
    if (r.is_value()) {
      kid = std::move(r.value());
      return KidStep::Kid;
    }
    if (!r.is_reference()) return KidStep::End;
    ref = r.reference();
  }
  return KidStep::End;
}

}  // namespace

bool maldrin_rect_usable(const SyntaxRect& r) { return extent_usable(r.x1 - r.x0) && extent_usable(r.y1 - r.y0); }

SyntaxRect maldrin_clip_rect(const SyntaxRect& box, const SyntaxRect& bounds) {
  return {std::fmax(box.x0, bounds.x0), std::fmax(box.y0, bounds.y0), std::fmin(box.x1, bounds.x1),
          std::fmin(box.y1, bounds.y1)};
}

std::optional<SyntaxPage> maldrin_build_page(const SyntaxDict& dict, const SyntaxInherited& inherited,
                                             const SharedResources& resources, bool require_contents) {
  if (require_contents && !dict.contains_key("Contents")) return std::nullopt;
  SyntaxPage page;
  if (auto own = dict.get<SyntaxRect>("MediaBox"); own && maldrin_rect_usable(*own))
    page.media_box = *own;
  else if (inherited.media_box && maldrin_rect_usable(*inherited.media_box))
    page.media_box = *inherited.media_box;
  else
    page.media_box = {0, 0, 612, 792};

  page.crop_box = page.media_box;
  bool cropped = false;
  if (auto own = dict.get<SyntaxRect>("CropBox")) {
    const SyntaxRect clipped = maldrin_clip_rect(*own, page.media_box);
    if (maldrin_rect_usable(clipped)) {
      page.crop_box = clipped;
      cropped = true;
    }
  }
  if (!cropped && inherited.crop_box) {
    const SyntaxRect clipped = maldrin_clip_rect(*inherited.crop_box, page.media_box);
    if (maldrin_rect_usable(clipped)) page.crop_box = clipped;
  }

  std::int32_t rotate = 0;
  if (auto own = dict.get<std::int32_t>("Rotate"))
    rotate = *own;
  else if (inherited.rotate)
    rotate = *inherited.rotate;
  page.rotation = rotation_of(rotate);

  page.user_unit = 1.0f;
  if (auto unit = dict.get<float>("UserUnit"); unit && *unit >= 1.0f) page.user_unit = std::min(*unit, 75000.0f);

  auto own_resources = dict.get<SyntaxDict>("Resources");
  page.resources = maldrin_node_resources(own_resources.has_value(), own_resources.value_or(SyntaxDict()), resources);
  page.dict = dict;
  return page;
}

bool maldrin_walk_page_tree(const SyntaxDict& node, std::vector<SyntaxPage>& out, SyntaxInherited inherited,
                            const SharedResources& resources, SyntaxVisitedSet& visited, std::uint32_t depth) {
  if (depth > kMaxPageTreeDepth) return false;
  if (auto id = node.context().current_object())
    if (!visited.insert(*id).second) return false;  // a loop in the tree

  if (auto media = node.get<SyntaxRect>("MediaBox")) inherited.media_box = *media;
  if (auto crop = node.get<SyntaxRect>("CropBox")) inherited.crop_box = *crop;
  if (auto rotate = node.get<std::int32_t>("Rotate")) inherited.rotate = *rotate;
  auto own_resources = node.get<SyntaxDict>("Resources");
  const SharedResources node_resources =
      maldrin_node_resources(own_resources.has_value(), own_resources.value_or(SyntaxDict()), resources);

  auto kids = node.get<SyntaxArray>("Kids");
  if (!kids) return false;
  SyntaxArrayIter it = kids->iter();
  for (;;) {
    std::optional<SyntaxDict> kid;
    const KidStep step = next_kid(it, kid);
    if (step == KidStep::Loop) continue;
    if (step == KidStep::End) break;
    auto type = kid->get<SyntaxName>("Type");
    if (type && type->str() == "Pages") {
      maldrin_walk_page_tree(*kid, out, inherited, node_resources, visited, depth + 1);
      continue;
    }
    if (auto page = maldrin_build_page(*kid, inherited, node_resources, false)) out.push_back(std::move(*page));
  }
  return true;
}

std::vector<SyntaxPage> maldrin_page_scan(const SyntaxDocument& document) {
  struct Entry {
    SyntaxObjRef id;
    std::uint64_t position;
    std::uint64_t index;
  };
  std::vector<Entry> entries;
  {
    const auto snapshot = document.data()->xref().snapshot();
    SyntaxXrefMap by_id(snapshot.begin(), snapshot.end());
    entries.reserve(snapshot.size());
    for (const auto& [id, entry] : snapshot) {
      if (!entry.compressed()) {
        entries.push_back({id, entry.offset, 0});
        continue;
      }
      std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
      auto holder = by_id.find(SyntaxObjRef{entry.stream, 0});
      if (holder != by_id.end() && !holder->second.compressed()) position = holder->second.offset;
      entries.push_back({id, position, entry.index & 0xFFFFFFFFu});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.position != b.position ? a.position < b.position : a.index < b.index;
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) {
                              return a.position == b.position && a.index == b.index && a.id.number == b.id.number;
                            }),
                entries.end());

  std::vector<SyntaxPage> pages;
  const SyntaxContext context = document.context();
  const SharedResources root = maldrin_page_resources(std::nullopt, nullptr, context);
  for (const Entry& e : entries) {
    Resolved<SyntaxObject> object = resolve_object<SyntaxObject>(context, e.id);
    if (!object.is_value() || object.value().kind() != SyntaxObject::Kind::Dictionary) continue;
    const SyntaxDict& dict = *object.value().get_if<SyntaxDict>();
    if (auto page = maldrin_build_page(dict, SyntaxInherited{}, root, true)) pages.push_back(std::move(*page));
  }
  return pages;
}

std::optional<SyntaxPageList> maldrin_page_list(const SyntaxDocument& document) {
  if (!document) return std::nullopt;
  const SyntaxContext context = document.context();
  SyntaxPageList list;
  list.document = document;
  if (auto root = resolve_chain<SyntaxDict>(context, document.fields().page_tree_root)) {
    const SharedResources resources = maldrin_page_resources(std::nullopt, nullptr, context);
    SyntaxVisitedSet visited;
    if (maldrin_walk_page_tree(*root, list.pages, SyntaxInherited{}, resources, visited, 0)) return list;
    list.pages.clear();
  }
  list.pages = maldrin_page_scan(document);
  if (list.pages.empty()) return std::nullopt;
  return list;
}

SyntaxTransform maldrin_page_render_box(const SyntaxPage& page, bool y_down) {
  const SyntaxRect box = maldrin_clip_rect(page.crop_box, page.media_box);
  const float unit = page.user_unit;
  float w, h;
  const float bw = static_cast<float>(box.x1 - box.x0);
  const float bh = static_cast<float>(box.y1 - box.y0);
  if (!(std::fabs(bw) > kMinExtent) || !(std::fabs(bh) > kMinExtent)) {
    w = 612.0f * unit;
    h = 792.0f * unit;
  } else {
    // The smallest extent whose product with the user unit is at least 1.
    float least = 1.0f / unit;
    if (least * unit < 1.0f) least = std::nextafter(least, std::numeric_limits<float>::infinity());
    w = std::max(bw, least) * unit;
    h = std::max(bh, least) * unit;
  }
  const double s = unit;
  const double x0 = box.x0, y0 = box.y0, W = w, H = h;
  SyntaxTransform t;
  switch (page.rotation) {
    case PageRotation::None:
      t = y_down ? SyntaxTransform{s, 0, 0, -s, -s * x0, H + s * y0} : SyntaxTransform{s, 0, 0, s, -s * x0, -s * y0};
      break;
    case PageRotation::Rotate90:
      t = y_down ? SyntaxTransform{0, s, s, 0, -s * y0, -s * x0} : SyntaxTransform{0, -s, s, 0, -s * y0, W + s * x0};
      break;
    case PageRotation::Rotate180:
      t = y_down ? SyntaxTransform{-s, 0, 0, s, W + s * x0, -s * y0}
                 : SyntaxTransform{-s, 0, 0, -s, W + s * x0, H + s * y0};
      break;
    case PageRotation::Rotate270:
      t = y_down ? SyntaxTransform{0, -s, -s, 0, H + s * y0, W + s * x0}
                 : SyntaxTransform{0, s, -s, 0, H + s * y0, -s * x0};
      break;
  }
  return t;
}

}  // namespace sarnitex::maldrin_syntax
