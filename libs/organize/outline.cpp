#include "organize/outline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace sarnitex::organize {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at byte i of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  len = std::min(len, s.size() - i);
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, len};
}

// Trims NUL from both ends, then Unicode white space from both ends.
std::string trim_title(std::string text) {
  std::size_t a = 0, b = text.size();
  while (a < b && text[a] == '\0') ++a;
  while (b > a && text[b - 1] == '\0') --b;
  // White space from the front.
  while (a < b) {
    auto [c, len] = code_point_at(text, a);
    if (!is_white_space(c)) break;
    a += len;
  }
  // From the back: find the start of the last code point.
  while (b > a) {
    std::size_t start = b - 1;
    while (start > a && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, len] = code_point_at(text, start);
    if (!is_white_space(c)) break;
    b = start;
  }
  return text.substr(a, b - a);
}

bool count_is_open(const cos::Dictionary& d) {
  const cos::Object* count = d.get("Count");
  if (!count) return false;
  const auto v = cos::integral_value(*count);
  return v && *v > 0;
}

std::optional<std::array<float, 3>> read_colour(const cos::Document& document, const cos::Dictionary& d) {
  const cos::Object* c = d.get("C");
  if (!c) return std::nullopt;
  cos::SharedObject resolved = document.resolve(*c);
  const cos::Array* a = resolved->as_array();
  if (!a || a->size() != 3) return std::nullopt;
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    cos::SharedObject e = document.resolve((*a)[i]);
    double v;
    if (const auto n = e->as_integer()) v = static_cast<double>(*n);
    else if (const auto* r = std::get_if<double>(&e->value())) v = *r;
    else return std::nullopt;
    if (std::isnan(v)) return std::nullopt;  // no number to clamp
    out[i] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
  if (out[0] == 0 && out[1] == 0 && out[2] == 0) return std::nullopt;
  return out;
}

void read_item(const cos::Document& document, DestinationResolver& resolver, const cos::Dictionary& d,
               OutlineItem& item) {
  if (const cos::Object* t = d.get("Title")) {
    cos::SharedObject title = document.resolve(*t);
    if (const cos::String* s = title->as_string()) item.title = cos::decode_text_string(std::string_view(s->bytes));
    else if (const cos::Name* n = title->as_name()) item.title = support::utf8_lossy(n->bytes);
    item.title = trim_title(std::move(item.title));
  }
  item.open = count_is_open(d);

  std::optional<cos::Array> dest;
  std::optional<std::size_t> page;
  if (const cos::Object* v = d.get("Dest")) {
    dest = resolve_destination(resolver, document, *v);
    if (dest) page = destination_page_index(resolver, *dest);
  }
  if (!page) {
    dest.reset();
    if (const cos::Object* a = d.get("A")) {
      cos::SharedObject action = document.resolve(*a);
      if (const cos::Dictionary* ad = action->as_dictionary()) {
        const cos::Object* s = ad->get("S");
        const cos::Object* target = ad->get("D");
        if ((!s || s->is_name("GoTo")) && target) {
          dest = resolve_destination(resolver, document, *target);
          if (dest) page = destination_page_index(resolver, *dest);
        }
      }
    }
  }
  item.page = page;
  if (page && dest) item.view = destination_view(*dest);

  item.colour = read_colour(document, d);
  std::int64_t flags = 0;
  if (const cos::Object* f = d.get("F")) flags = cos::integral_value(*document.resolve(*f)).value_or(0);
  item.italic = (flags & 1) != 0;
  item.bold = (flags & 2) != 0;
}

}  // namespace

std::optional<cos::ObjectId> outline_root(const cos::Document& document) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return std::nullopt;
  cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  if (!c) return std::nullopt;
  return c->get_reference("Outlines");
}

OutlineWalker start_outline_walk(const cos::Document& document, cos::ObjectId root, std::uint64_t max_depth) {
  OutlineWalker w;
  w.max_depth = max_depth;
  w.visited.insert(root);
  cos::SharedObject r = document.object_or_null(root.number, root.generation);
  OutlineWalker::Level level;
  if (const cos::Dictionary* d = r->dictionary_or_stream_dictionary()) level.pending = d->get_reference("First");
  w.stack.push_back(level);
  return w;
}

std::optional<OutlineStep> outline_walk(const cos::Document& document, OutlineWalker& w) {
  if (w.pending_child) {
    w.stack.push_back(OutlineWalker::Level{w.pending_child, 0});
    w.pending_child.reset();
  }
  while (!w.stack.empty()) {
    OutlineWalker::Level& top = w.stack.back();
    const std::optional<cos::ObjectId> id = top.pending;
    top.pending.reset();
    if (!id) {
      w.stack.pop_back();
      continue;
    }
    if (!w.visited.insert(*id).second) continue;
    cos::SharedObject object = document.object_or_null(id->number, id->generation);
    const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
    if (!d) continue;
    top.pending = d->get_reference("Next");
    top.taken = support::saturating_add<std::uint64_t>(top.taken, 1);
    const std::uint64_t depth = w.stack.size() - 1;
    if (depth < w.max_depth) w.pending_child = d->get_reference("First");
    OutlineStep step{*id, {}, object};
    step.path.reserve(w.stack.size());
    for (const OutlineWalker::Level& level : w.stack) step.path.push_back(static_cast<std::size_t>(level.taken - 1));
    return step;
  }
  return std::nullopt;
}

OutlineListing outline_tree(const cos::Document& document, std::uint64_t max_depth, std::uint64_t offset,
                            std::uint64_t count) {
  OutlineListing listing;
  const std::optional<cos::ObjectId> root = outline_root(document);
  if (!root) return listing;
  OutlineWalker w = start_outline_walk(document, *root, max_depth);
  for (std::uint64_t i = 0; i < offset; ++i)
    if (!outline_walk(document, w)) return listing;
  DestinationResolver resolver = DestinationResolver::with_pages(document);
  while (listing.items.size() < count) {
    std::optional<OutlineStep> step = outline_walk(document, w);
    if (!step) break;
    OutlineItem item;
    item.path = std::move(step->path);
    item.item = step->item;
    cos::SharedObject object = document.object_or_null(step->item.number, step->item.generation);
    if (const cos::Dictionary* d = object->dictionary_or_stream_dictionary()) read_item(document, resolver, *d, item);
    listing.items.push_back(std::move(item));
  }
  if (listing.items.size() == count && outline_walk(document, w)) {
    listing.more = true;
    listing.next_offset = support::saturating_add<std::uint64_t>(offset, count);
  }
  return listing;
}

// ---------------------------------------------------------------- the bookmark error

std::string format_bookmark_path(const BookmarkPath& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(path[i]);
  }
  return out + "]";
}

std::string BookmarkError::message() const {
  switch (kind_) {
    case Kind::NotFound:
      return fmt::format("there is no bookmark at {}", format_bookmark_path(path_));
    case Kind::MovedInsideItself:
      return "a bookmark cannot be moved inside itself";
    case Kind::EmptyTitle:
      return "the title must not be empty";
    case Kind::PositionNotFinite:
      return "a bookmark's position must be a finite number";
    case Kind::ColourOutOfRange:
      return "a bookmark's colour must be three numbers from 0 to 1";
    case Kind::NoTaggedHeadings:
      return "this document has no tagged headings to make bookmarks from";
    case Kind::NothingToAdd:
      return "there are no bookmarks to add";
    case Kind::UnknownView:
      return fmt::format("the bookmark at {} has a view that is not a known destination type with its values",
                         format_bookmark_path(path_));
    case Kind::TooDeep:
      return fmt::format("bookmarks may nest at most {} levels deep", limit_);
    case Kind::TooMany:
      return fmt::format("at most {} bookmarks can be added at once", limit_);
    case Kind::Organize:
      return organize_error() ? organize_error()->message() : std::string();
    case Kind::Cos:
      return cos_error() ? cos_error()->message() : std::string();
  }
  return {};
}

OrganizeError bookmark_error_to_organize(const BookmarkError& error) {
  if (const OrganizeError* e = error.organize_error()) return *e;
  if (const cos::Error* e = error.cos_error()) return OrganizeError::cos(*e);
  return OrganizeError::invalid(error.message());
}

// ---------------------------------------------------------------- structure upkeep

std::vector<cos::ObjectId> outline_children(const cos::Document& document, cos::ObjectId node, IdSet& visited) {
  std::vector<cos::ObjectId> out;
  cos::SharedObject n = document.object_or_null(node.number, node.generation);
  const cos::Dictionary* d = n->dictionary_or_stream_dictionary();
  if (!d) return out;
  std::optional<cos::ObjectId> next = d->get_reference("First");
  while (next) {
    if (!visited.insert(*next).second) break;
    cos::SharedObject item = document.object_or_null(next->number, next->generation);
    const cos::Dictionary* id = item->dictionary_or_stream_dictionary();
    if (!id) break;
    out.push_back(*next);
    next = id->get_reference("Next");
  }
  return out;
}

std::vector<cos::ObjectId> outline_children_of(const cos::Document& document, cos::ObjectId node) {
  IdSet visited{node};
  return outline_children(document, node, visited);
}

BookmarkResult<BookmarkLocation> resolve_bookmark_path(const cos::Document& document, const BookmarkPath& path) {
  const std::optional<cos::ObjectId> root = outline_root(document);
  if (!root || path.empty()) return std::unexpected(BookmarkError::not_found(path));
  IdSet visited{*root};
  cos::ObjectId parent = *root;
  cos::ObjectId node = *root;
  for (const std::size_t position : path) {
    std::vector<cos::ObjectId> children = outline_children(document, node, visited);
    if (position >= children.size()) return std::unexpected(BookmarkError::not_found(path));
    parent = node;
    node = children[position];
  }
  return BookmarkLocation{node, parent};
}

BookmarkResult<cos::ObjectId> bookmark_parent(cos::Document& document, const BookmarkPath& path) {
  if (!path.empty()) {
    auto found = resolve_bookmark_path(document, path);
    if (!found) return std::unexpected(found.error());
    return found->item;
  }
  if (auto root = outline_root(document)) return *root;
  cos::Dictionary outlines;
  outlines.set("Type", cos::Object::name("Outlines"));
  const cos::ObjectId fresh{document.add_object(cos::Object(std::move(outlines))), 0};
  const std::optional<cos::ObjectId> catalog_id = cos::trailer_root(document.trailer);
  if (!catalog_id) return std::unexpected(BookmarkError::organize(OrganizeError::no_page_tree()));
  cos::SharedObject catalog = document.object_or_null(catalog_id->number, catalog_id->generation);
  if (!catalog->dictionary_or_stream_dictionary())
    return std::unexpected(BookmarkError::cos(cos::Error::not_a_dictionary(*catalog_id)));
  cos::Object copy = catalog->clone();
  dictionary_of(copy)->set("Outlines", cos::Object(fresh));
  if (auto r = document.replace_object(*catalog_id, std::move(copy)); !r)
    return std::unexpected(BookmarkError::cos(r.error()));
  return fresh;
}

BookmarkResult<void> set_item_key(cos::Document& document, cos::ObjectId item, std::string_view key,
                                  std::optional<cos::Object> value) {
  cos::SharedObject current = document.object_or_null(item.number, item.generation);
  const cos::Dictionary* d = current->dictionary_or_stream_dictionary();
  const cos::Object* old = d ? d->get(key) : nullptr;
  if (!value && !old) return {};
  if (value && old && value->eq(*old)) return {};
  if (!d) return std::unexpected(BookmarkError::cos(cos::Error::not_a_dictionary(item)));
  cos::Object copy = current->clone();
  cos::Dictionary& cd = *dictionary_of(copy);
  if (value) cd.set(key, std::move(*value));
  else cd.remove(key);
  if (auto r = document.replace_object(item, std::move(copy)); !r) return std::unexpected(BookmarkError::cos(r.error()));
  return {};
}

BookmarkResult<void> relink_children(cos::Document& document, cos::ObjectId parent,
                                     const std::vector<cos::ObjectId>& children) {
  if (children.empty()) {
    if (auto r = set_item_key(document, parent, "First", std::nullopt); !r) return r;
    return set_item_key(document, parent, "Last", std::nullopt);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    const cos::ObjectId child = children[i];
    if (auto r = set_item_key(document, child, "Parent", cos::Object(parent)); !r) return r;
    std::optional<cos::Object> prev;
    if (i > 0) prev = cos::Object(children[i - 1]);
    if (auto r = set_item_key(document, child, "Prev", std::move(prev)); !r) return r;
    std::optional<cos::Object> next;
    if (i + 1 < children.size()) next = cos::Object(children[i + 1]);
    if (auto r = set_item_key(document, child, "Next", std::move(next)); !r) return r;
  }
  if (auto r = set_item_key(document, parent, "First", cos::Object(children.front())); !r) return r;
  return set_item_key(document, parent, "Last", cos::Object(children.back()));
}

BookmarkResult<void> recount_outline(cos::Document& document) {
  const std::optional<cos::ObjectId> root = outline_root(document);
  if (!root) return {};
  struct Frame {
    cos::ObjectId id;
    std::vector<cos::ObjectId> children;
    std::size_t next = 0;
    std::uint64_t visible = 0;
  };
  IdSet visited{*root};
  std::vector<Frame> stack;
  stack.push_back(Frame{*root, outline_children(document, *root, visited)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const cos::ObjectId child = top.children[top.next++];
      std::vector<cos::ObjectId> grand = outline_children(document, child, visited);
      stack.push_back(Frame{child, std::move(grand)});
      continue;
    }
    const bool is_root = stack.size() == 1;
    const auto visible = support::saturating_cast<std::int64_t>(top.visible);
    if (!top.children.empty()) {
      std::int64_t count = visible;
      if (!is_root) {
        cos::SharedObject current = document.object_or_null(top.id.number, top.id.generation);
        const cos::Dictionary* d = current->dictionary_or_stream_dictionary();
        if (!(d && count_is_open(*d))) count = -visible;
      }
      if (auto r = set_item_key(document, top.id, "Count", cos::Object(count)); !r) return r;
    } else {
      if (auto r = set_item_key(document, top.id, "Count", std::nullopt); !r) return r;
    }
    const Frame done = std::move(top);
    stack.pop_back();
    if (is_root) break;
    cos::SharedObject current = document.object_or_null(done.id.number, done.id.generation);
    const cos::Dictionary* d = current->dictionary_or_stream_dictionary();
    const bool open = d && count_is_open(*d);
    Frame& parent = stack.back();
    const std::uint64_t add = open ? support::saturating_add<std::uint64_t>(done.visible, 1) : 1;
    parent.visible = support::saturating_add(parent.visible, add);
  }
  return {};
}

BookmarkResult<void> open_bookmark(cos::Document& document, cos::ObjectId item, std::size_t parent_path_length) {
  if (parent_path_length == 0) return {};
  cos::SharedObject current = document.object_or_null(item.number, item.generation);
  const cos::Dictionary* d = current->dictionary_or_stream_dictionary();
  if (d && count_is_open(*d)) return {};
  return set_item_key(document, item, "Count", cos::Object(1));
}

BookmarkResult<void> relink_and_recount(cos::Document& document, cos::ObjectId parent,
                                        const std::vector<cos::ObjectId>& children) {
  if (auto r = relink_children(document, parent, children); !r) return r;
  return recount_outline(document);
}

}  // namespace sarnitex::organize
