#include "render/doc_source.hpp"

#include <unordered_set>

namespace sarnitex::render {

namespace {

std::uint64_t id_key(CorvaneObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; }

}  // namespace

std::expected<const CorvaneDictionary*, CorvaneError> DocSource::catalog() const {
  auto root = corvane::corvane_dict_get(trailer(), "Root");
  if (!root) return std::unexpected(std::move(root.error()));
  const CorvaneObjectId* id = (*root)->as_reference();
  if (!id) return std::unexpected(CorvaneError::object_type("Reference", (*root)->type_name()));
  return dictionary(id->number, id->generation);
}

std::vector<CorvaneObjectId> DocSource::pages() const {
  std::vector<CorvaneObjectId> out;
  auto catalog_dict = catalog();
  if (!catalog_dict) return out;
  const CorvaneObject* pages_entry = (*catalog_dict)->find("Pages");
  const CorvaneObjectId* root = pages_entry ? pages_entry->as_reference() : nullptr;
  if (!root) return out;

  std::vector<PageTreeEntry> stack{{*root, 0}};
  std::unordered_set<std::uint64_t> visited;
  while (!stack.empty()) {
    const PageTreeEntry entry = stack.back();
    stack.pop_back();
    if (entry.depth > kMaxPageTreeDepth) continue;
    if (!visited.insert(id_key(entry.id)).second) continue;
    auto node = dictionary(entry.id.number, entry.id.generation);
    if (!node) continue;
    auto type = corvane::corvane_dict_type_name(**node);
    if (!type) continue;
    if (*type == "Pages") {
      const CorvaneObject* kids = (*node)->find("Kids");
      if (!kids) continue;
      auto resolved = dereference(*kids);
      if (!resolved) continue;
      const CorvaneArray* array = resolved->object->as_array();
      if (!array) continue;
      push_page_tree_kids(*array, entry.depth + 1, stack);
    } else if (*type == "Page") {
      if (out.size() >= kMaxPageIds) break;
      out.push_back(entry.id);
    }
  }
  return out;
}

void push_page_tree_kids(const CorvaneArray& kids, std::uint32_t depth, std::vector<PageTreeEntry>& stack) {
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (const CorvaneObjectId* id = it->as_reference()) stack.push_back({*id, depth});
}

std::expected<std::vector<float>, CorvaneError> array_numbers(const CorvaneArray& array, const DocSource& source) {
  std::vector<float> out;
  out.reserve(array.size());
  for (const CorvaneObject& element : array) {
    const CorvaneObject* value = &element;
    if (auto resolved = source.dereference(element)) value = resolved->object;
    if (const std::int64_t* i = value->as_integer()) {
      out.push_back(static_cast<float>(*i));
    } else if (const float* r = value->as_real()) {
      out.push_back(*r);
    } else {
      return std::unexpected(CorvaneError::object_type("Integer or Real", value->type_name()));
    }
  }
  return out;
}

// ---------------------------------------------------------------- the secondary reader's source

std::expected<const CorvaneObject*, CorvaneError> SecondaryReaderSource::object(std::uint32_t number,
                                                                               std::uint16_t generation) const {
  const CorvaneObjectId id{number, generation};
  auto it = document_.objects.find(id);
  if (it == document_.objects.end()) return std::unexpected(CorvaneError::object_not_found(id));
  auto target = corvane::corvane_dereference(document_, it->second);
  if (!target) return std::unexpected(std::move(target.error()));
  return target->object;
}

bool SecondaryReaderSource::is_encrypted() const {
  return corvane::corvane_encrypt_dict(document_).has_value() || document_.encryption_state != nullptr ||
         document_.trailer.contains("Encrypt");
}

std::expected<SourceDereferenced, CorvaneError> SecondaryReaderSource::dereference(const CorvaneObject& value) const {
  auto target = corvane::corvane_dereference(document_, value);
  if (!target) return std::unexpected(std::move(target.error()));
  SourceDereferenced out;
  out.object = target->object;
  out.was_reference = value.as_reference() != nullptr;
  if (target->id) out.id = *target->id;
  return out;
}

std::expected<const CorvaneDictionary*, CorvaneError> SecondaryReaderSource::dictionary(
    std::uint32_t number, std::uint16_t generation) const {
  return corvane::corvane_get_object(document_, CorvaneObjectId{number, generation});
}

std::expected<CorvaneFontMap, CorvaneError> SecondaryReaderSource::page_fonts(std::uint32_t number,
                                                                             std::uint16_t generation) const {
  return corvane::corvane_page_fonts(document_, CorvaneObjectId{number, generation});
}

}  // namespace sarnitex::render
