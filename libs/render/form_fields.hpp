#pragma once
// The form-field listing of the document report: each field with its full
// name, kind, value, widget page and rectangle, tooltip and whether an
// action hangs on it. The walk survives hostile field trees: cycles, shared
// subtrees, absurd depths and huge strings are all bounded.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/inspection_context.hpp"

namespace sarnitex::render {

// Field trees are walked to depth 32 below the starting field.
inline constexpr std::uint32_t kMaxFieldDepth = 32;
// Name chains up /Parent take at most 65 ids; the widget-to-field walk 64.
inline constexpr std::size_t kMaxNameChainIds = 65;
inline constexpr std::size_t kMaxRootFieldIds = 64;

enum class ListedFieldKind : std::uint8_t { Text, CheckBox, Radio, PushButton, Combo, List, Signature, Unknown };

// "Text", "CheckBox", "Radio", "PushButton", "Combo", "List", "Signature", "Unknown".
std::string_view listed_field_kind_text(ListedFieldKind kind);

struct ListedField {
  std::string name;
  ListedFieldKind kind = ListedFieldKind::Unknown;
  std::optional<std::string> value;
  std::optional<std::uint64_t> page;
  std::optional<std::string> tooltip;
  std::optional<std::array<float, 4>> rect;
  bool has_actions = false;
  bool operator==(const ListedField&) const = default;
};

struct InheritedFieldState {
  std::optional<std::string> field_type;
  std::string parent_name;
  std::optional<std::int64_t> field_flags;
};

struct FieldWalkState {
  std::vector<CorvaneObjectId> path;
  ObjectIdSet visited;
  ObjectIdSet top_level_ids;
};

// A budgeted text read: the text, nothing there, or too long for the budget.
struct BudgetedText {
  enum class Status : std::uint8_t { Text, Absent, OverBudget };
  Status status = Status::Absent;
  std::string text;
};

BudgetedText read_budgeted_text_entry(const InspectionContext& context, const CorvaneDictionary& dict,
                                      std::string_view key, std::uint64_t& budget);

bool has_action(const InspectionContext& context, const CorvaneDictionary& dict);
// seen: object id -> the smallest depth at which it was explored.
bool subtree_has_action(const InspectionContext& context, const CorvaneObject& object, std::uint32_t depth,
                        std::unordered_map<CorvaneObjectId, std::uint32_t, ObjectIdHash>& seen);
bool field_subtree_has_action(const InspectionContext& context, const CorvaneObject& field);

void build_annotation_pages(InspectionContext& context);
void build_field_widgets(InspectionContext& context);

// Walks one field and everything below it, appending records (a field's
// record after those of its descendants).
void list_form_fields(InspectionContext& context, const CorvaneObject& object, const InheritedFieldState& inherited,
                      std::vector<ListedField>& fields, FieldWalkState& walk, std::uint32_t depth);

// The top field a widget belongs to, unless it is listed already.
std::optional<CorvaneObjectId> widget_root_field(const InspectionContext& context, CorvaneObjectId widget,
                                                 const ObjectIdSet& visited);

// The report's field step: the AcroForm /Fields, then the fields reachable
// only through the widgets on the pages. Sets `has_javascript` when a
// listed field has an action or a skipped one had.
void list_document_fields(InspectionContext& context, const CorvaneDictionary& catalog,
                          std::vector<ListedField>& fields, bool& has_javascript);

}  // namespace sarnitex::render
