#include "organize/pages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace sarnitex::organize {
namespace {

constexpr std::array<std::string_view, 4> kInherited = {"Resources", "MediaBox", "CropBox", "Rotate"};

// Whether a node would be read as a page by the page-tree walk.
bool reads_as_page(const cos::Dictionary& d) {
  const cos::Object* type = d.get("Type");
  if (type && type->is_name("Pages")) return false;
  return !d.find("Kids") || (type && type->is_name("Page"));
}

std::int64_t reduce_degrees(std::int64_t v) {
  std::int64_t r = v % 360;
  return r < 0 ? r + 360 : r;
}

}  // namespace

cos::Dictionary* dictionary_of(cos::Object& object) {
  if (cos::Dictionary* d = object.as_dictionary()) return d;
  if (cos::Stream* s = object.as_stream()) return &s->dictionary;
  return nullptr;
}

Result<cos::Object> editable_copy(const cos::Document& document, cos::ObjectId id) {
  cos::SharedObject shared = document.object_or_null(id.number, id.generation);
  if (!shared->dictionary_or_stream_dictionary()) return std::unexpected(OrganizeError::not_a_dictionary(id));
  return shared->clone();
}

Result<void> replace_object(cos::Document& document, cos::ObjectId id, cos::Object object) {
  if (auto r = document.replace_object(id, std::move(object)); !r) return std::unexpected(OrganizeError::cos(r.error()));
  return {};
}

Result<cos::ObjectId> page_tree_root(const cos::Document& document) {
  if (auto root = measure::find_page_tree_root(document)) return *root;
  return std::unexpected(OrganizeError::no_page_tree());
}

Result<std::vector<PageEntry>> page_tree_entries(const cos::Document& document) {
  auto root = page_tree_root(document);
  if (!root) return std::unexpected(root.error());
  return measure::walk_page_tree(document, *root);
}

Result<std::size_t> page_count(const cos::Document& document) {
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  return pages->size();
}

std::int64_t normalized_rotation(const cos::Document& document, const cos::Object* rotate) {
  if (!rotate) return 0;
  cos::SharedObject value = document.resolve(*rotate);
  std::optional<std::int64_t> v = cos::integral_value(*value);
  return v ? reduce_degrees(*v) : 0;
}

Result<std::int64_t> page_rotation_at(const cos::Document& document, std::size_t index) {
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  if (index >= pages->size()) return std::unexpected(OrganizeError::page_not_found(index));
  return normalized_rotation(document, (*pages)[index].inherited.get("Rotate"));
}

Result<void> check_page_indices(std::size_t count, std::span<const std::size_t> indices) {
  for (const std::size_t i : indices) {
    if (i < count) continue;
    if (count == 0) return std::unexpected(OrganizeError::invalid(kNoPagesListed));
    return std::unexpected(OrganizeError::page_not_found(i));
  }
  return {};
}

std::vector<std::size_t> sorted_distinct(std::span<const std::size_t> indices) {
  std::vector<std::size_t> sorted(indices.begin(), indices.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

std::vector<PageEntry> entries_without(const std::vector<PageEntry>& pages, std::span<const std::size_t> positions) {
  std::vector<PageEntry> out;
  out.reserve(pages.size());
  for (std::size_t i = 0, next = 0; i < pages.size(); ++i) {
    if (next < positions.size() && positions[next] == i) ++next;
    else out.push_back(pages[i]);
  }
  return out;
}

Result<void> rebuild_page_tree(cos::Document& document, const std::vector<PageEntry>& pages) {
  auto root_id = page_tree_root(document);
  if (!root_id) return std::unexpected(root_id.error());
  cos::ObjectId root = *root_id;

  // A catalog whose Pages names a page: put a new root node above it, so the
  // page stays a page.
  {
    cos::SharedObject current = document.object_or_null(root.number, root.generation);
    const cos::Dictionary* d = current->dictionary_or_stream_dictionary();
    if (d && reads_as_page(*d)) {
      const std::optional<cos::ObjectId> catalog_id = cos::trailer_root(document.trailer);
      if (!catalog_id) return std::unexpected(OrganizeError::no_page_tree());
      auto catalog = editable_copy(document, *catalog_id);
      if (!catalog) return std::unexpected(catalog.error());
      cos::Dictionary node;
      node.set("Type", cos::Object::name("Pages"));
      node.set("Kids", cos::Array{});
      node.set("Count", 0);
      const cos::ObjectId fresh{document.add_object(cos::Object(std::move(node))), 0};
      dictionary_of(*catalog)->set("Pages", cos::Object(fresh));
      if (auto r = replace_object(document, *catalog_id, std::move(*catalog)); !r) return r;
      root = fresh;
    }
  }

  for (const PageEntry& entry : pages) {
    cos::SharedObject shared = document.object_or_null(entry.id.number, entry.id.generation);
    if (!shared->dictionary_or_stream_dictionary()) return std::unexpected(OrganizeError::not_a_dictionary(entry.id));
    cos::Object page = shared->clone();
    cos::Dictionary& d = *dictionary_of(page);
    for (const std::string_view key : kInherited) {
      if (d.find(key)) continue;
      if (const cos::Object* v = entry.inherited.get(key)) d.set(key, v->clone());
    }
    d.set("Parent", cos::Object(root));
    if (page.eq(*shared)) continue;
    if (auto r = replace_object(document, entry.id, std::move(page)); !r) return r;
  }

  cos::SharedObject shared_root = document.object_or_null(root.number, root.generation);
  if (!shared_root->dictionary_or_stream_dictionary()) return std::unexpected(OrganizeError::not_a_dictionary(root));
  cos::Object node = shared_root->clone();
  cos::Dictionary& d = *dictionary_of(node);
  d.set("Type", cos::Object::name("Pages"));
  cos::Array kids;
  kids.reserve(pages.size());
  for (const PageEntry& entry : pages) kids.emplace_back(entry.id);
  d.set("Kids", std::move(kids));
  d.set("Count", static_cast<std::int64_t>(pages.size()));
  for (const std::string_view key : {"Resources", "MediaBox", "CropBox", "Rotate", "Parent"}) d.remove(key);
  if (node.eq(*shared_root)) return {};
  return replace_object(document, root, std::move(node));
}

// ---------------------------------------------------------------- page operations

Result<void> move_pages(cos::Document& document, std::span<const std::size_t> indices, std::size_t to) {
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  if (auto r = check_page_indices(pages->size(), indices); !r) return r;
  const std::vector<std::size_t> sorted = sorted_distinct(indices);

  std::vector<PageEntry> moved;
  moved.reserve(sorted.size());
  for (const std::size_t i : sorted) moved.push_back((*pages)[i]);
  std::vector<PageEntry> order = entries_without(*pages, sorted);
  const std::size_t at = std::min(to, order.size());
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(moved.begin()),
               std::make_move_iterator(moved.end()));
  return rebuild_page_tree(document, order);
}

Result<void> reverse_pages(cos::Document& document, std::span<const std::size_t> indices) {
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  if (auto r = check_page_indices(pages->size(), indices); !r) return r;
  const std::vector<std::size_t> sorted = sorted_distinct(indices);
  if (sorted.size() < 2) return std::unexpected(OrganizeError::invalid("reversing needs at least two pages"));
  std::vector<PageEntry> order = *pages;
  for (std::size_t k = 0; k < sorted.size(); ++k) order[sorted[k]] = (*pages)[sorted[sorted.size() - 1 - k]];
  return rebuild_page_tree(document, order);
}

Result<void> rotate_pages(cos::Document& document, std::span<const std::size_t> indices, std::int64_t degrees) {
  if (degrees % 90 != 0) return std::unexpected(OrganizeError::invalid("rotation must be a multiple of 90 degrees"));
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  if (auto r = check_page_indices(pages->size(), indices); !r) return r;
  const std::int64_t amount = reduce_degrees(degrees);
  for (const std::size_t i : indices) {
    const PageEntry& entry = (*pages)[i];
    auto page = editable_copy(document, entry.id);
    if (!page) return std::unexpected(page.error());
    cos::Dictionary& d = *dictionary_of(*page);
    const cos::Object* own = d.get("Rotate");
    const std::int64_t current = normalized_rotation(document, own ? own : entry.inherited.get("Rotate"));
    d.set("Rotate", reduce_degrees(current + amount));
    if (auto r = replace_object(document, entry.id, std::move(*page)); !r) return r;
  }
  return {};
}

Result<cos::ObjectId> insert_blank_page(cos::Document& document, std::size_t position, double width, double height) {
  auto valid = [](double v) { return std::isfinite(v) && v >= kMinPageSide && v <= kMaxPageSide; };
  if (!valid(width) || !valid(height)) return std::unexpected(OrganizeError::invalid("invalid page size"));
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  auto root = page_tree_root(document);
  if (!root) return std::unexpected(root.error());

  cos::Dictionary page;
  page.set("Type", cos::Object::name("Page"));
  page.set("Parent", cos::Object(*root));
  page.set("MediaBox", cos::Array{cos::Object(0), cos::Object(0), cos::Object(width), cos::Object(height)});
  page.set("Resources", cos::Dictionary{});
  const cos::ObjectId id{document.add_object(cos::Object(std::move(page))), 0};

  std::vector<PageEntry> order = std::move(*pages);
  const std::size_t at = std::min(position, order.size());
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), PageEntry{id, {}});
  if (auto r = rebuild_page_tree(document, order); !r) return std::unexpected(r.error());
  return id;
}

}  // namespace sarnitex::organize
