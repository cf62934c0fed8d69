#include "annot/marks.hpp"

#include <set>

namespace sarnitex::annot {
namespace {

constexpr int kMaxDepth = 64;

bool any_annotations(const cos::Document& document, const cos::Object& node_ref, int depth,
                     std::set<std::uint32_t>& seen) {
  if (depth > kMaxDepth) return false;
  if (auto id = node_ref.as_reference(); id && !seen.insert(id->number).second) return false;
  const cos::SharedObject node = document.resolve(node_ref);
  const cos::Dictionary* d = node ? node->as_dictionary() : nullptr;
  if (!d) return false;
  if (const cos::Object* annots_ref = d->get("Annots")) {
    const cos::SharedObject annots = document.resolve(*annots_ref);
    if (annots && annots->as_array() && !annots->as_array()->empty()) return true;
  }
  if (const cos::Object* kids_ref = d->get("Kids")) {
    const cos::SharedObject kids = document.resolve(*kids_ref);
    if (kids && kids->as_array())
      for (const cos::Object& kid : *kids->as_array())
        if (any_annotations(document, kid, depth + 1, seen)) return true;
  }
  return false;
}

}  // namespace

bool has_visible_fill_sign_marks(const cos::Document& document) {
  const cos::Object* root = document.trailer.get("Root");
  const cos::SharedObject catalog = root ? document.resolve(*root) : nullptr;
  const cos::Dictionary* c = catalog ? catalog->as_dictionary() : nullptr;
  const cos::Object* pages = c ? c->get("Pages") : nullptr;
  if (!pages) return false;
  std::set<std::uint32_t> seen;
  return any_annotations(document, *pages, 0, seen);
}

std::vector<Comment> list_comments(const cos::Document&) { return {}; }

}  // namespace sarnitex::annot
