#include "measure/pages.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

namespace sarnitex::measure {
namespace {

constexpr std::array<std::string_view, 4> kInherited = {"Resources", "MediaBox", "CropBox", "Rotate"};

std::uint64_t key_of(cos::ObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; }

struct Frame {
  cos::SharedObject kids;  // the resolved Kids value
  std::size_t position = 0;
  std::array<cos::SharedObject, 4> holders;  // the node that last supplied each attribute
};

}  // namespace

std::optional<cos::ObjectId> find_page_tree_root(const cos::Document& document) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return std::nullopt;
  const cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  const cos::Dictionary* dict = catalog->dictionary_or_stream_dictionary();
  if (!dict) return std::nullopt;
  return dict->get_reference("Pages");
}

std::vector<PageTreeEntry> walk_page_tree(const cos::Document& document, cos::ObjectId root) {
  std::vector<PageTreeEntry> pages;
  std::unordered_set<std::uint64_t> visited;
  std::vector<Frame> stack;
  stack.push_back(Frame{cos::make_shared_object(cos::Object(cos::Array{cos::Object(root)})), 0, {}});

  while (!stack.empty()) {
    Frame& top = stack.back();
    const cos::Array* kids = top.kids->as_array();
    if (!kids || top.position >= kids->size()) {
      stack.pop_back();
      continue;
    }
    const cos::Object& kid = (*kids)[top.position++];
    const std::optional<cos::ObjectId> id = kid.as_reference();
    if (!id) continue;
    if (visited.size() >= kMaxPageTreeNodes) break;
    if (!visited.insert(key_of(*id)).second) continue;

    cos::SharedObject node = document.object_or_null(id->number, id->generation);
    const cos::Dictionary* dict = node->dictionary_or_stream_dictionary();
    if (!dict) continue;

    std::array<cos::SharedObject, 4> holders = top.holders;
    for (std::size_t i = 0; i < kInherited.size(); ++i)
      if (dict->find(kInherited[i])) holders[i] = node;

    const cos::Object* type = dict->get("Type");
    const bool is_pages = type && type->is_name("Pages");
    const bool is_page_type = type && type->is_name("Page");
    const cos::Object* node_kids = dict->get("Kids");
    if ((!is_pages && !node_kids) || (!is_pages && is_page_type)) {
      PageTreeEntry entry{*id, {}};
      for (std::size_t i = 0; i < kInherited.size(); ++i) {
        if (!holders[i]) continue;
        if (const cos::Object* v = holders[i]->dictionary_or_stream_dictionary()->get(kInherited[i]))
          entry.inherited.set(kInherited[i], v->clone());
      }
      pages.push_back(std::move(entry));
      continue;
    }
    if (node_kids) {
      cos::SharedObject resolved = document.resolve(*node_kids);
      stack.push_back(Frame{std::move(resolved), 0, std::move(holders)});  // `top` is invalid from here
    }
  }
  return pages;
}

std::vector<PageRecord> list_pages(const cos::Document& document) {
  std::vector<PageRecord> out;
  const std::optional<cos::ObjectId> root = find_page_tree_root(document);
  if (!root) return out;
  std::vector<PageTreeEntry> entries = walk_page_tree(document, *root);
  out.reserve(entries.size());
  for (PageTreeEntry& entry : entries) {
    const cos::SharedObject page = document.object_or_null(entry.id.number, entry.id.generation);
    PageRecord record{entry.id, {}};
    if (const cos::Dictionary* d = page->dictionary_or_stream_dictionary()) record.dictionary = *d;
    for (const std::string_view key : kInherited) {
      if (record.dictionary.find(key)) continue;
      if (const cos::Object* v = entry.inherited.get(key)) record.dictionary.set(key, v->clone());
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace sarnitex::measure
