#pragma once
// Optional-content groups hidden by a document's configuration.
#include <string_view>
#include <unordered_set>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/dict.hpp"

namespace sarnitex::maldrin_interpret {

using HiddenGroups = std::unordered_set<maldrin_syntax::SyntaxObjRef, maldrin_syntax::SyntaxObjRefHash>;

// Applies the configuration's "ON" or "OFF" array to the hidden set: every
// referenced group is taken out (`remove`) or put in; other elements are
// skipped; a missing or unusable array changes nothing.
void apply_oc_state_array(const maldrin_syntax::SyntaxDict& config, HiddenGroups& hidden, std::string_view key,
                          bool remove);

}  // namespace sarnitex::maldrin_interpret
