#include "maldrin_cmap/bcmap.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace sarnitex::maldrin_cmap {

std::optional<std::uint8_t> ByteReader::read_u8() {
  if (remaining() < 1) return std::nullopt;
  return data_[pos_++];
}

std::optional<std::uint32_t> ByteReader::read_be(std::size_t n) {
  if (n > 4 || remaining() < n) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | data_[pos_ + i];
  pos_ += n;
  return v;
}

std::optional<std::uint16_t> ByteReader::read_u16() {
  auto v = read_be(2);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<std::uint32_t> ByteReader::read_u32() { return read_be(4); }

std::optional<ByteView> ByteReader::read_bytes(std::size_t n) {
  if (remaining() < n) return std::nullopt;
  auto v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

ByteView ByteReader::read_cstring() {
  std::size_t start = pos_;
  while (pos_ < data_.size() && data_[pos_] != 0) ++pos_;
  return data_.subspan(start, pos_ - start);
}

std::optional<HuffmanTable> read_huffman_table(ByteReader& reader, std::size_t symbol_size) {
  auto n = reader.read_u16();
  auto k = reader.read_u8();
  if (!n || !k) return std::nullopt;
  HuffmanTable table;
  table.nodes.emplace_back();
  if (*n == 0) return table;
  std::vector<std::uint16_t> counts(*k);
  for (auto& c : counts) {
    auto v = reader.read_u16();
    if (!v) return std::nullopt;
    c = *v;
  }
  struct Sym {
    std::uint32_t value;
    std::uint8_t length;
  };
  std::vector<Sym> symbols;
  std::size_t max_len = 0;
  for (std::size_t l = 1; l <= counts.size(); ++l) {
    for (std::uint16_t i = 0; i < counts[l - 1]; ++i) {
      auto v = reader.read_be(symbol_size);
      if (!v) return std::nullopt;
      symbols.push_back({*v, static_cast<std::uint8_t>(l)});
      max_len = l;
    }
  }
  // Canonical codes; lengths are at most 255, so codes beyond 64 bits are
  // simply left out (they can never be met in a stream that decodes).
  std::vector<std::uint64_t> codes(symbols.size());
  std::uint64_t code = 0;
  std::size_t next = 0;
  for (std::size_t l = 1; l <= max_len; ++l) {
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (symbols[i].length != l) continue;
      codes[i] = code++;
    }
    code <<= 1;
    (void)next;
  }
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    std::size_t len = symbols[i].length;
    if (len > 64) continue;
    std::uint32_t node = 0;
    bool blocked = false;
    for (std::size_t bit = 0; bit < len; ++bit) {
      if (table.nodes[node].leaf) {
        blocked = true;
        break;
      }
      int b = static_cast<int>((codes[i] >> (len - 1 - bit)) & 1);
      if (table.nodes[node].child[b] == 0) {
        table.nodes.emplace_back();
        table.nodes[node].child[b] = static_cast<std::uint32_t>(table.nodes.size() - 1);
      }
      node = table.nodes[node].child[b];
    }
    if (blocked || table.nodes[node].leaf || table.nodes[node].child[0] || table.nodes[node].child[1]) continue;
    table.nodes[node].leaf = true;
    table.nodes[node].symbol = symbols[i].value;
  }
  table.build_fast();
  return table;
}

void HuffmanTable::build_fast() {
  constexpr std::uint32_t size = 1u << kFastBits;
  fast.assign(size, {});
  if (nodes.empty()) return;
  for (std::uint32_t bits = 0; bits < size; ++bits) {
    std::uint32_t node = 0;
    int used = 0;
    bool dead = false;
    while (used < kFastBits && !nodes[node].leaf) {
      std::uint32_t next = nodes[node].child[(bits >> (kFastBits - 1 - used)) & 1];
      ++used;
      if (next == 0) {
        dead = true;
        break;
      }
      node = next;
    }
    Fast f;
    if (dead) {
      f.kind = 0;
    } else if (nodes[node].leaf) {
      f.kind = 1;
      f.value = nodes[node].symbol;
      f.bits = static_cast<std::uint8_t>(used);
    } else {
      f.kind = 2;
      f.value = node;
    }
    fast[bits] = f;
  }
}

bool huffman_decode(const HuffmanTable& table, ByteView stream, std::size_t count, std::vector<std::uint32_t>& out) {
  out.resize(count);
  std::uint32_t* dst = out.data();
  const auto* nodes = table.nodes.data();
  const std::uint8_t* p = stream.data();
  const std::size_t size = stream.size();
  const std::size_t total_bits = size * 8;
  constexpr int kBits = HuffmanTable::kFastBits;
  const HuffmanTable::Fast* fast =
      table.fast.size() == (1u << kBits) && !nodes[0].leaf ? table.fast.data() : nullptr;
  std::size_t bit = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t node = 0;
    std::size_t byte = bit >> 3;
    if (fast && byte + 3 <= size) {
      // Three bytes hold the kFastBits bits at any bit offset.
      std::uint32_t window = std::uint32_t(p[byte]) << 16 | std::uint32_t(p[byte + 1]) << 8 | p[byte + 2];
      const auto& f = fast[(window >> (24 - kBits - (bit & 7))) & ((1u << kBits) - 1)];
      if (f.kind == 1) {
        dst[i] = f.value;
        bit += f.bits;
        continue;
      }
      if (f.kind == 0) return false;
      node = f.value;
      bit += kBits;
    }
    while (!nodes[node].leaf) {
      if (bit >= total_bits) return false;
      int b = (p[bit >> 3] >> (7 - (bit & 7))) & 1;
      ++bit;
      node = nodes[node].child[b];
      if (node == 0) return false;
    }
    dst[i] = nodes[node].symbol;
  }
  return true;
}

namespace {

struct SectionReader {
  const BcmapTables& tables;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> lengths;

  // The start and end of each entry from the two streams; false on a
  // defect. `with_lengths` reads table B values for ranges.
  bool read_ranges(ByteReader& r, std::size_t n, bool with_lengths) {
    auto l1 = r.read_u32();
    if (!l1) return false;
    auto s1 = r.read_bytes(*l1);
    if (!s1 || !huffman_decode(tables.a, *s1, n, starts)) return false;
    if (with_lengths) {
      auto l2 = r.read_u32();
      if (!l2) return false;
      auto s2 = r.read_bytes(*l2);
      if (!s2 || !huffman_decode(tables.b, *s2, n, lengths)) return false;
    }
    // Turn deltas into starts and ends in place: starts[i] = start,
    // lengths[i] = end.
    if (!with_lengths) lengths.assign(n, 0);
    std::uint32_t prev_end = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t start = i == 0 ? starts[0] : prev_end + 1 + starts[i];
      std::uint32_t end = with_lengths ? start + lengths[i] + 1 : start;
      starts[i] = start;
      lengths[i] = end;
      prev_end = end;
    }
    return true;
  }

  bool cid_section(ByteView body, std::vector<CidRange>& list, bool ranges) {
    ByteReader r(body);
    auto n = r.read_u16();
    if (!n) return false;
    if (*n == 0) return true;
    if (!read_ranges(r, *n, ranges)) return false;
    auto cids = r.read_bytes(2 * std::size_t(*n));
    if (!cids) return false;
    list.reserve(list.size() + *n);
    std::uint32_t cid = 0;
    for (std::size_t i = 0; i < *n; ++i) {
      std::uint32_t c = std::uint32_t((*cids)[2 * i]) << 8 | (*cids)[2 * i + 1];
      if (i == 0 || c != 0) cid = c;
      else cid = cid + (lengths[i - 1] - starts[i - 1]) + 1;
      list.push_back({starts[i], lengths[i], cid});
    }
    return true;
  }

  bool bf_section(ByteView body, CMap& cmap, bool ranges, int fixed_units) {
    ByteReader r(body);
    auto n = r.read_u16();
    if (!n) return false;
    if (!read_ranges(r, *n, ranges)) return false;
    cmap.bf_ranges.reserve(cmap.bf_ranges.size() + *n);
    cmap.units.reserve(cmap.units.size() + std::size_t(*n) * (fixed_units ? fixed_units : 1));
    std::uint16_t units[255];
    for (std::size_t i = 0; i < *n; ++i) {
      std::size_t k = static_cast<std::size_t>(fixed_units);
      if (fixed_units == 0) {
        auto v = r.read_u8();
        if (!v) return false;
        k = *v;
      }
      auto bytes = r.read_bytes(2 * k);
      if (!bytes) return false;
      for (std::size_t u = 0; u < k; ++u) units[u] = static_cast<std::uint16_t>((*bytes)[2 * u] << 8 | (*bytes)[2 * u + 1]);
      cmap.add_bf_range(starts[i], lengths[i], std::span<const std::uint16_t>(units, k), 0);
    }
    return true;
  }
};

bool notdef_section(ByteView body, CMap& cmap) {
  ByteReader r(body);
  auto m = r.read_u8();
  auto n = r.read_u16();
  if (!m || !n) return false;
  if (*n == 0) return true;
  if (*m < 1 || *m > 4) return false;
  auto& list = cmap.notdef_ranges[*m - 1];
  for (std::size_t i = 0; i < *n; ++i) {
    auto start = r.read_be(*m);
    auto end = r.read_be(*m);
    auto cid = r.read_u16();
    if (!start || !end || !cid) return false;
    list.push_back({*start, *end, *cid});
  }
  return true;
}

bool codespace_section(ByteView body, CMap& cmap) {
  ByteReader r(body);
  auto n = r.read_u8();
  if (!n) return false;
  for (std::size_t i = 0; i < *n; ++i) {
    auto m = r.read_u8();
    if (!m || *m < 1 || *m > 4) return false;
    auto start = r.read_be(*m);
    auto end = r.read_be(*m);
    if (!start || !end) return false;
    cmap.codespace_ranges.push_back({*start, *end, *m});
  }
  return true;
}

// Merges runs that are each sorted by start, keeping reading order among
// equal starts (what a stable sort of the whole list gives); a run that is
// not sorted leaves the list to the stable sort.
template <class R>
void merge_runs(std::vector<R>& list, std::vector<std::size_t>& runs) {
  auto by_start = [](const R& a, const R& b) { return a.start < b.start; };
  runs.push_back(list.size());
  for (std::size_t i = 0; i + 1 < runs.size(); ++i)
    if (!std::is_sorted(list.begin() + runs[i], list.begin() + runs[i + 1], by_start)) return;
  for (std::size_t i = 1; i + 1 < runs.size(); ++i)
    std::inplace_merge(list.begin(), list.begin() + runs[i], list.begin() + runs[i + 1], by_start);
}

}  // namespace

std::optional<CMap> read_bcmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth,
                               detail::UsecmapCache& cache, const BcmapTables& tables) {
  if (data.size() < 10 || std::memcmp(data.data(), "bcmap", 5) != 0 || data[5] != 1) return std::nullopt;
  std::uint32_t total = std::uint32_t(data[6]) << 24 | std::uint32_t(data[7]) << 16 | std::uint32_t(data[8]) << 8 | data[9];
  if (total < 10 || total > data.size()) return std::nullopt;
  CMap cmap;
  SectionReader sections{tables, {}, {}};
  // Each section appends a run sorted by start; the runs are merged at the end.
  std::array<std::vector<std::size_t>, 4> cid_runs, notdef_runs;
  std::vector<std::size_t> bf_runs;
  std::size_t pos = 10;
  while (pos < total) {
    if (total - pos < 5) return std::nullopt;
    std::uint8_t type = data[pos];
    std::uint32_t len = std::uint32_t(data[pos + 1]) << 24 | std::uint32_t(data[pos + 2]) << 16 |
                        std::uint32_t(data[pos + 3]) << 8 | data[pos + 4];
    if (len < 5 || len > total - pos || type < 1 || type > 22) return std::nullopt;
    ByteView body = data.subspan(pos + 5, len - 5);
    pos += len;
    bool ok = true;
    if (type <= 8) {
      cid_runs[(type + 1) / 2 - 1].push_back(cmap.cid_ranges[(type + 1) / 2 - 1].size());
      ok = sections.cid_section(body, cmap.cid_ranges[(type + 1) / 2 - 1], type % 2 == 1);
    } else if (type == 9) {
      auto base = detail::resolve_base(body, resolver, depth + 1, cache);
      if (!base) return std::nullopt;
      cmap.base = std::move(base);
    } else if (type == 10) {
      for (int n = 0; n < 4; ++n) notdef_runs[n].push_back(cmap.notdef_ranges[n].size());
      ok = notdef_section(body, cmap);
    } else if (type == 11) {
      if (body.empty()) return std::nullopt;
      cmap.writing_mode = body[0] == 0   ? std::optional(WritingMode::Horizontal)
                          : body[0] == 1 ? std::optional(WritingMode::Vertical)
                                         : std::nullopt;
    } else if (type == 12) {
      ok = codespace_section(body, cmap);
    } else if (type == 13) {
      cmap.name = Bytes(body.begin(), body.end());
    } else if (type == 14) {
      ByteReader r(body);
      ByteView registry = r.read_cstring();
      if (!r.read_u8()) return std::nullopt;
      ByteView ordering = r.read_cstring();
      if (!r.read_u8()) return std::nullopt;
      auto supplement = r.read_u16();
      if (!supplement) return std::nullopt;
      cmap.cid_system_info = make_cid_system_info(registry, ordering, *supplement);
    } else if (type >= 15) {
      bf_runs.push_back(cmap.bf_ranges.size());
    }
    if (!ok) return std::nullopt;
    if (type == 15 || type == 16) {
      ok = sections.bf_section(body, cmap, type == 15, 0);
    } else if (type >= 17 && type <= 20) {
      ok = sections.bf_section(body, cmap, false, type - 16);
    } else if (type >= 21) {
      ok = sections.bf_section(body, cmap, true, type - 20);
    }
    if (!ok) return std::nullopt;
  }
  for (int n = 0; n < 4; ++n) {
    merge_runs(cmap.cid_ranges[n], cid_runs[n]);
    merge_runs(cmap.notdef_ranges[n], notdef_runs[n]);
  }
  merge_runs(cmap.bf_ranges, bf_runs);
  cmap.sort_ranges();
  return cmap;
}

std::optional<CMap> read_bcmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth,
                               detail::UsecmapCache& cache) {
  // Reject malformed headers before building the collection for its tables.
  if (data.size() < 10 || std::memcmp(data.data(), "bcmap", 5) != 0 || data[5] != 1) return std::nullopt;
  return read_bcmap(data, resolver, depth, cache, cache.tables ? *cache.tables : bcmap_tables());
}

std::optional<CMap> read_bcmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth) {
  detail::UsecmapCache cache;
  return read_bcmap(data, resolver, depth, cache);
}

}  // namespace sarnitex::maldrin_cmap
