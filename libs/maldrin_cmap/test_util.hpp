#pragma once
// Helpers of the CMap tests: parsing text, resolvers over in-memory CMaps,
// and printing lookups.
#include <map>
#include <string>

#include "maldrin_cmap/cmap.hpp"
#include "maldrin_cmap/parse.hpp"

namespace sarnitex::maldrin_cmap::testing {

// A resolver that answers names from `cmaps` (by their bytes), counting
// its calls in `calls` when given.
inline CMapResolver map_resolver(std::map<std::string, std::string> cmaps, int* calls = nullptr) {
  return std::make_shared<const CMapResolverFn>([cmaps = std::move(cmaps), calls](const CMapId& id)
                                                    -> std::optional<support::SharedBytes> {
    if (calls) ++*calls;
    std::string name = id.is_predefined() ? std::string(kPredefinedCMapNames[id.number])
                                          : std::string(id.other.begin(), id.other.end());
    auto it = cmaps.find(name);
    if (it == cmaps.end()) return std::nullopt;
    return support::SharedBytes(support::to_bytes(it->second));
  });
}

inline std::optional<CMap> parse_text(std::string_view text, const CMapResolver& resolver = nullptr) {
  return parse_cmap(support::as_bytes(text), resolver, 0);
}

// "none", "U+0046" or "U+0041 U+0301" for a Unicode lookup.
inline std::string unicode_str(const std::optional<UnicodeMapping>& m) {
  if (!m) return "none";
  auto one = [](char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return std::string(buf);
  };
  if (auto* c = std::get_if<char32_t>(&*m)) return one(*c);
  std::string out;
  for (char32_t c : std::get<std::u32string>(*m)) out += (out.empty() ? "" : " ") + one(c);
  return out;
}

inline std::string cid_str(const std::optional<std::uint32_t>& cid) {
  return cid ? std::to_string(*cid) : "none";
}

}  // namespace sarnitex::maldrin_cmap::testing
