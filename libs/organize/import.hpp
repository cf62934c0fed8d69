#pragma once
// Copying objects between documents and importing pages: the object copier
// with its annotation finishing pass and destination translation, the form
// fields and layers that come along, and the page import itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document.hpp"
#include "organize/pages.hpp"

namespace sarnitex::organize {

struct IdHash {
  std::size_t operator()(cos::ObjectId id) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{id.number} << 16) | id.generation);
  }
};
using IdMap = std::unordered_map<cos::ObjectId, cos::ObjectId, IdHash>;
using IdSet = std::unordered_set<cos::ObjectId, IdHash>;

// Copies nested deeper than this are refused.
inline constexpr std::uint64_t kMaxCopyDepth = 256;

// The working state of one copy from a source into a target document.
struct ObjectCopier {
  std::vector<cos::ObjectId> pending_annotations;
  std::vector<cos::ObjectId> root_fields;
  std::vector<std::pair<cos::ObjectId, cos::ObjectId>> copied_layers;  // (source, target)
  const cos::Document* source = nullptr;
  IdMap copied;
  IdMap page_map;
  std::uint64_t depth = 0;
  std::shared_ptr<const IdSet> field_scope;

  explicit ObjectCopier(const cos::Document& from) : source(&from) {}
  // The copier of a page imported again: nothing copied yet, the same page
  // map and field scope.
  static ObjectCopier for_repeated_page(const ObjectCopier& main);
};

Result<cos::Object> copy_object(ObjectCopier& copier, cos::Document& target, const cos::Object& value,
                                std::optional<cos::ObjectId> current = std::nullopt);
Result<cos::ObjectId> copy_reference(ObjectCopier& copier, cos::Document& target, cos::ObjectId id);
bool skips_form_action(const ObjectCopier& copier, const cos::Object& value);
std::optional<cos::Array> translate_destination(const ObjectCopier& copier, const cos::Object& destination,
                                                unsigned steps = 0);
std::optional<cos::Object> lookup_named_destination(const cos::Document& source, std::string_view name);
// Gives copied annotations their page and translates or drops their links;
// repeated until no copied annotation is left unfinished.
Result<void> finish_copied_annotations(ObjectCopier& copier, cos::Document& target, const IdMap& annotation_pages);

// ---- form fields of imported pages

struct FieldRename {
  std::string partial_name;
  std::string old_qualified;
  cos::ObjectId id;
  std::string new_qualified;
};

std::string qualified_field_name(std::string_view parent, std::string_view partial);
// Old and new qualified names of the imported fields that got new names.
Result<std::vector<std::pair<std::string, std::string>>> resolve_field_name_clashes(
    cos::Document& target, const std::vector<cos::ObjectId>& imported_roots);
Result<void> append_root_fields(cos::Document& target, const std::vector<cos::ObjectId>& roots);
// Splits a merged field and widget dictionary into (field, widget).
std::pair<cos::Dictionary, cos::Dictionary> split_field_widget(const cos::Document& document,
                                                               const cos::Dictionary& merged);
Result<void> add_field_kid(cos::Document& document, cos::ObjectId field, std::uint32_t kid);

// ---- layers of copied objects

Result<void> merge_copied_layers(cos::Document& target, const cos::Document& source,
                                 const std::vector<std::pair<cos::ObjectId, cos::ObjectId>>& copied_layers);

// ---- de-duplication

// Merges listed objects into identical earlier candidates; gives the
// number of objects merged away.
std::size_t dedupe_resources(cos::Document& document, std::span<const cos::ObjectId> listed, bool include_existing);

// ---- page import

struct ImportResult {
  std::vector<cos::ObjectId> pages;
  std::vector<std::pair<std::string, std::string>> renamed_fields;
  IdMap page_map;
  IdMap copied;
};

struct ImportedPages {
  std::vector<cos::ObjectId> pages;
  std::vector<std::pair<std::string, std::string>> renamed_fields;
};

Result<ImportResult> import_pages(cos::Document& target, const cos::Document& source,
                                  std::span<const std::size_t> selection, std::size_t position, bool merge_fields);
// The same with the source's page list already read.
Result<ImportResult> import_listed_pages(cos::Document& target, const cos::Document& source,
                                         const std::vector<PageEntry>& source_pages,
                                         std::span<const std::size_t> selection, std::size_t position,
                                         bool merge_fields);
// As import_pages; a failed import leaves the target exactly as it was, and
// a successful one is merged with identical objects the target already had.
Result<ImportedPages> import_pages_with_rollback(cos::Document& target, const cos::Document& source,
                                                 std::span<const std::size_t> selection, std::size_t position,
                                                 bool merge_fields);
std::vector<cos::ObjectId> objects_added_since(const cos::Document& document,
                                               const std::unordered_set<std::uint32_t>& before);

}  // namespace sarnitex::organize
