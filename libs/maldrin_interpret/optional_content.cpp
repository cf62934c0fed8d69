#include "maldrin_interpret/optional_content.hpp"

#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

void apply_oc_state_array(const maldrin_syntax::SyntaxDict& config, HiddenGroups& hidden, std::string_view key,
                          bool remove) {
  const std::optional<maldrin_syntax::SyntaxArray> array = config.get<maldrin_syntax::SyntaxArray>(key);
  if (!array) return;
  maldrin_syntax::SyntaxArrayIter it = array->iter();
  while (auto element = it.next_or_ref()) {
    const auto* ref = std::get_if<maldrin_syntax::SyntaxObjRef>(&*element);
    if (!ref) continue;
    if (remove)
      hidden.erase(*ref);
    else
      hidden.insert(*ref);
  }
}

}  // namespace sarnitex::maldrin_interpret
