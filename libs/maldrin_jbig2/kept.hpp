#pragma once
// Lookups in the page decoder's lists of kept results, which are in
// ascending segment-number order.
#include <algorithm>
#include <cstdint>
#include <iterator>

namespace sarnitex::maldrin_jbig2 {

// The entry kept under `number`; with two of one number, the later one (a
// page segment over a global one numbered alike). Nothing when there is none.
template <class List>
auto find_kept(const List& list, std::uint32_t number) -> const typename List::value_type* {
  auto it = std::ranges::upper_bound(list, number, {}, [](const auto& entry) { return entry.first; });
  if (it == list.begin() || std::prev(it)->first != number) return nullptr;
  return &*std::prev(it);
}

}  // namespace sarnitex::maldrin_jbig2
