#pragma once
// Optional-content groups hidden by a document's configuration.
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/object.hpp"

namespace sarnitex::maldrin_interpret {

using HiddenGroups = std::unordered_set<maldrin_syntax::SyntaxObjRef, maldrin_syntax::SyntaxObjRefHash>;

// Applies the configuration's "ON" or "OFF" array to the hidden set: every
// referenced group is taken out (`remove`) or put in; other elements are
// skipped; a missing or unusable array changes nothing.
void apply_oc_state_array(const maldrin_syntax::SyntaxDict& config, HiddenGroups& hidden, std::string_view key,
                          bool remove);

enum class OcPolicy : std::uint8_t { AllOn = 0, AnyOn = 1, AnyOff = 2, AllOff = 3 };
enum class Visibility : std::uint8_t { Visible, Hidden, Invalid };

// Which groups a document's default configuration hides; built once and
// read by every interpretation that shares it.
struct OptionalContent {
  HiddenGroups hidden;
  HiddenGroups groups;  // the groups the catalog lists

  // From the catalog's default configuration, its View usage when asked
  // for, then the overrides in order. Never fails: without usable
  // optional content only the overrides hide anything.
  static OptionalContent from_catalog(const maldrin_syntax::SyntaxDict* catalog, bool apply_view_usage,
                                      const std::vector<std::pair<maldrin_syntax::SyntaxObjRef, bool>>& overrides);
};

// Each push adds one entry to `visibility`: the object's own visibility and
// (when the stack is not empty) the visibility it is nested in.
void push_group_visibility(const OptionalContent& oc, std::vector<std::uint8_t>& visibility,
                           const maldrin_syntax::SyntaxDict& dict, maldrin_syntax::SyntaxObjRef ref);
void push_membership_visibility(const OptionalContent& oc, std::vector<std::uint8_t>& visibility,
                                const maldrin_syntax::SyntaxDict& dict);
// For an XObject or image: pushes an entry only when it has "OC" (true).
bool push_object_visibility(const OptionalContent& oc, std::vector<std::uint8_t>& visibility,
                            const maldrin_syntax::SyntaxDict& object);
Visibility evaluate_visibility_expression(const OptionalContent& oc, const maldrin_syntax::SyntaxArray& expression,
                                          std::uint32_t depth);

}  // namespace sarnitex::maldrin_interpret
