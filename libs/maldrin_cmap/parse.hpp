#pragma once
// Reading CMap data: the PostScript-like text form, or the compact binary
// form for data that begins with "bcmap". The text reader scans tokens, acts
// on a fixed set of keys and keywords, skips everything else and recovers
// from damage; it gives nothing only when it met an error and collected
// no mapping and no base.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "maldrin_cmap/cmap.hpp"

namespace sarnitex::maldrin_cmap {

struct BcmapTables;

// A usecmap chain holds at most 16 CMaps: depth 15 is the deepest read.
inline constexpr std::uint32_t kMaxCMapDepth = 15;
// Unreadable tokens tolerated at the top level of one text CMap.
inline constexpr std::uint32_t kMaxUnreadableTokens = 1024;

std::optional<CMap> parse_cmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth);

namespace detail {

// The bases named by usecmap within one parse, by name and depth: each is
// resolved and read once, and its result (or failure) reused, so thousands
// of usecmap lines cost one read per name.
struct UsecmapCache {
  std::map<std::pair<Bytes, std::uint32_t>, std::shared_ptr<const CMap>> entries;
  // Binary records inside this parse are read with these tables instead of
  // the collection's (the collection's maker and the tests set them).
  const BcmapTables* tables = nullptr;
};

std::optional<CMap> parse_cmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth, UsecmapCache& cache);
// The base CMap named `name`, read at `depth`; null when it cannot be had.
std::shared_ptr<const CMap> resolve_base(ByteView name, const CMapResolver& resolver, std::uint32_t depth,
                                         UsecmapCache& cache);

}  // namespace detail
}  // namespace sarnitex::maldrin_cmap
