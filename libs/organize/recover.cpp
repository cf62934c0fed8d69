// Recovery of a page tree that lists no pages: the page objects of the
// file are gathered in file order and become a new one-level tree.
#include <algorithm>
#include <limits>
#include <tuple>

#include "organize/pages.hpp"

namespace sarnitex::organize {
namespace {

struct FoundPage {
  std::uint64_t offset = 0;  // of the object, or of the object stream holding it
  std::uint64_t index = 0;   // within the object stream
  cos::ObjectId id;

  auto key() const { return std::tie(offset, index, id.number, id.generation); }
};

constexpr std::uint64_t kUnplaced = std::numeric_limits<std::uint64_t>::max();

std::pair<std::uint64_t, std::uint64_t> position_of(const cos::Document& document, std::uint32_t number) {
  const std::optional<cos::XrefEntry> entry = document.xref_entry(number);
  if (!entry) return {kUnplaced, 0};
  if (entry->is_in_use()) return {entry->offset, 0};
  if (entry->is_compressed()) {
    const std::optional<cos::XrefEntry> container = document.xref_entry(entry->stream);
    const std::uint64_t at = container && container->is_in_use() ? container->offset : kUnplaced;
    return {at, entry->index()};
  }
  return {kUnplaced, 0};
}

}  // namespace

// The next page object among `numbers` from position `next` on, advancing it.
std::optional<std::pair<cos::ObjectId, std::pair<std::uint64_t, std::uint64_t>>> next_page_object(
    cos::Document& snapshot, const std::vector<std::uint32_t>& numbers, std::size_t& next) {
  while (next < numbers.size()) {
    const std::uint32_t n = numbers[next++];
    const std::uint16_t g = snapshot.generation_of(n);
    cos::SharedObject object = snapshot.object_or_null_unchecked(n, g);
    const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
    if (!d) continue;
    const cos::Object* type = d->get("Type");
    if (!type || !type->is_name("Page")) continue;
    return std::make_pair(cos::ObjectId{n, g}, position_of(snapshot, n));
  }
  return std::nullopt;
}

Result<std::size_t> recover_page_tree(cos::Document& document) {
  if (auto pages = page_tree_entries(document); pages && !pages->empty()) return std::size_t{0};
  const std::optional<cos::ObjectId> catalog_id = cos::trailer_root(document.trailer);
  if (!catalog_id) return std::unexpected(OrganizeError::no_page_tree());

  cos::Document snapshot = document.snapshot();
  const std::vector<std::uint32_t> numbers = document.object_numbers();
  std::vector<FoundPage> found;
  std::size_t next = 0;
  while (auto page = next_page_object(snapshot, numbers, next))
    found.push_back(FoundPage{page->second.first, page->second.second, page->first});
  if (found.empty()) return std::size_t{0};
  std::sort(found.begin(), found.end(), [](const FoundPage& a, const FoundPage& b) { return a.key() < b.key(); });

  // The new root is written as an empty Pages node; the rebuild below gives
  // it its kids.
  cos::Dictionary node;
  node.set("Type", cos::Object::name("Pages"));
  node.set("Kids", cos::Array{});
  node.set("Count", 0);
  const cos::ObjectId root{document.add_object(cos::Object(std::move(node))), 0};

  cos::SharedObject catalog = cos::null_on_error(cos::Error::missing_object(0));
  if (auto loaded = document.object(catalog_id->number, catalog_id->generation)) catalog = std::move(*loaded);
  if (!catalog->dictionary_or_stream_dictionary()) return std::unexpected(OrganizeError::not_a_dictionary(*catalog_id));
  cos::Object changed = catalog->clone();
  dictionary_of(changed)->set("Pages", cos::Object(root));
  if (auto r = replace_object(document, *catalog_id, std::move(changed)); !r) return std::unexpected(r.error());

  std::vector<PageEntry> entries;
  entries.reserve(found.size());
  for (const FoundPage& f : found) entries.push_back(PageEntry{f.id, {}});
  if (auto r = rebuild_page_tree(document, entries); !r) return std::unexpected(r.error());
  return entries.size();
}

}  // namespace sarnitex::organize
