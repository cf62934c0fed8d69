#include "organize/name_tree.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>
#include <utility>

namespace sarnitex::organize {
namespace {

// The catalog's Names dictionary, resolved, or nothing.
std::optional<cos::Dictionary> names_dictionary(const cos::Document& document) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return std::nullopt;
  cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  if (!c) return std::nullopt;
  const cos::Object* names = c->get("Names");
  if (!names) return std::nullopt;
  cos::SharedObject resolved = document.resolve(*names);
  const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary();
  if (!d) return std::nullopt;
  return *d;
}

void sort_by_key(std::vector<EmbeddedFileEntry>& entries) {
  auto less = [](const EmbeddedFileEntry& a, const EmbeddedFileEntry& b) { return a.key < b.key; };
  if (entries.size() <= 20) {
    for (std::size_t i = 1; i < entries.size(); ++i)
      for (std::size_t j = i; j > 0 && less(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);
  } else {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
}

// Gives clashing decoded names "name (n)" with the smallest n from 2 that
// is neither a given name nor taken. The last number tried per name is
// remembered, so n equal names cost n candidates, not n squared: names
// only ever become taken, so the smaller numbers stay unusable.
}  // namespace

void make_embedded_file_names_unique(std::vector<EmbeddedFileEntry>& entries) {
  std::unordered_set<std::string> given;
  std::vector<std::string> decoded;
  decoded.reserve(entries.size());
  for (const EmbeddedFileEntry& e : entries) {
    decoded.push_back(cos::decode_text_string(std::string_view(e.key)));
    given.insert(decoded.back());
  }
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::uint64_t> next_counter;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = decoded[i];
    if (taken.insert(name).second) continue;
    std::uint64_t& counter = next_counter.try_emplace(name, 2).first->second;
    for (;; ++counter) {
      std::string candidate = fmt::format("{} ({})", name, counter);
      if (given.contains(candidate) || taken.contains(candidate)) continue;
      taken.insert(candidate);
      const cos::Object text = cos::Object::text_string(candidate);
      entries[i].key = text.as_string()->bytes;
      ++counter;
      break;
    }
  }
}

void collect_name_tree(const cos::Document& document, const cos::Object& node, std::uint32_t depth, IdSet& visited,
                       std::vector<EmbeddedFileEntry>& out) {
  if (depth > kMaxNameTreeDepth) return;
  if (const auto id = node.as_reference(); id && !visited.insert(*id).second) return;
  cos::SharedObject resolved = document.resolve(node);
  const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary();
  if (!d) return;
  if (const cos::Object* names = d->get("Names")) {
    cos::SharedObject arr = document.resolve(*names);
    if (const cos::Array* a = arr->as_array()) {
      for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
        cos::SharedObject key = document.resolve((*a)[i]);
        const cos::String* s = key->as_string();
        if (!s) continue;
        out.push_back(EmbeddedFileEntry{s->bytes, (*a)[i + 1].clone()});
      }
    }
  }
  if (const cos::Object* kids = d->get("Kids")) {
    cos::SharedObject arr = document.resolve(*kids);
    if (const cos::Array* a = arr->as_array())
      for (const cos::Object& kid : *a) collect_name_tree(document, kid, depth + 1, visited, out);
  }
}

std::vector<EmbeddedFileEntry> embedded_files(const cos::Document& document) {
  std::vector<EmbeddedFileEntry> out;
  const std::optional<cos::Dictionary> names = names_dictionary(document);
  if (!names) return out;
  const cos::Object* tree = names->get("EmbeddedFiles");
  if (!tree) return out;
  IdSet visited;
  collect_name_tree(document, *tree, 0, visited, out);
  return out;
}

NameTable destination_name_table(const cos::Document& document) {
  NameTable table;
  const std::optional<cos::Dictionary> names = names_dictionary(document);
  if (!names) return table;
  const cos::Object* tree = names->get("Dests");
  if (!tree) return table;
  IdSet visited;
  std::vector<std::pair<cos::Object, std::uint32_t>> stack;
  stack.emplace_back(tree->clone(), 0);
  while (!stack.empty()) {
    auto [value, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > kMaxNameTreeDepth) continue;
    if (const auto id = value.as_reference(); id && !visited.insert(*id).second) continue;
    cos::SharedObject node = document.resolve(value);
    const cos::Dictionary* d = node->dictionary_or_stream_dictionary();
    if (!d) continue;
    if (const cos::Object* n = d->get("Names")) {
      cos::SharedObject arr = document.resolve(*n);
      if (const cos::Array* a = arr->as_array()) {
        for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
          cos::SharedObject key = document.resolve((*a)[i]);
          const cos::ByteString* bytes = nullptr;
          if (const cos::String* s = key->as_string()) bytes = &s->bytes;
          else if (const cos::Name* nm = key->as_name()) bytes = &nm->bytes;
          if (!bytes) continue;
          table.try_emplace(*bytes, (*a)[i + 1].clone());
        }
      }
    }
    if (const cos::Object* kids = d->get("Kids")) {
      cos::SharedObject arr = document.resolve(*kids);
      if (const cos::Array* a = arr->as_array())
        for (auto it = a->rbegin(); it != a->rend(); ++it) stack.emplace_back(it->clone(), depth + 1);
    }
  }
  return table;
}

Result<void> write_embedded_files(cos::Document& document, std::vector<EmbeddedFileEntry> entries, bool make_unique) {
  if (entries.empty()) return {};
  if (make_unique) make_embedded_file_names_unique(entries);
  sort_by_key(entries);

  cos::Array names;
  names.reserve(entries.size() * 2);
  for (EmbeddedFileEntry& e : entries) {
    names.emplace_back(cos::Object::string(e.key));
    names.push_back(std::move(e.value));
  }
  cos::Dictionary node;
  node.set("Names", std::move(names));
  const cos::ObjectId node_id{document.add_object(cos::Object(std::move(node))), 0};

  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return std::unexpected(OrganizeError::no_page_tree());
  cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  if (const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary()) {
    if (const auto names_id = c->get_reference("Names")) {
      cos::SharedObject names_obj = document.object_or_null(names_id->number, names_id->generation);
      if (names_obj->dictionary_or_stream_dictionary()) {
        cos::Object copy = names_obj->clone();
        dictionary_of(copy)->set("EmbeddedFiles", cos::Object(node_id));
        return replace_object(document, *names_id, std::move(copy));
      }
    }
  }
  auto copy = editable_copy(document, *root);
  if (!copy) return std::unexpected(copy.error());
  cos::Dictionary& c = *dictionary_of(*copy);
  cos::Dictionary names_dict;
  if (const cos::Object* n = c.get("Names"); n && n->as_dictionary()) names_dict = *n->as_dictionary();
  names_dict.set("EmbeddedFiles", cos::Object(node_id));
  c.set("Names", std::move(names_dict));
  return replace_object(document, *root, std::move(*copy));
}

}  // namespace sarnitex::organize
