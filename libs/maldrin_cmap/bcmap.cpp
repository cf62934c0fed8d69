#include "maldrin_cmap/bcmap.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
  zero_symbol = 0;
  if (nodes.empty()) return;
  const std::uint32_t zero = nodes[0].leaf ? 0 : nodes[0].child[0];
  const bool zero_code = zero != 0 && nodes[zero].leaf;
  if (zero_code) zero_symbol = nodes[zero].symbol;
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
    f.bits = 0xFF;  // more than any number of bits at hand: not a leaf
    if (dead) {
      f.kind = 0;
    } else if (nodes[node].leaf) {
      f.kind = 1;
      f.value = nodes[node].symbol;
      while (zero_code && used < kFastBits && ((bits >> (kFastBits - 1 - used)) & 1) == 0) {
        ++used;
        ++f.zeros;
      }
      f.bits = static_cast<std::uint8_t>(used);
    } else {
      f.kind = 2;
      f.value = node;
    }
    fast[bits] = f;
  }
}

namespace {

// An MSB-first bit reader over a byte slice: up to 63 bits ahead in a
// 64-bit word, filled eight bytes at a time while they last.
class BitReader {
 public:
  explicit BitReader(ByteView stream) : p_(stream.data()), size_(stream.size()) {}
  // At least 56 bits ahead, or every bit left.
  void refill() {
    if (next_ + 8 <= size_) {
      std::uint64_t v;
      std::memcpy(&v, p_ + next_, 8);
      if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
      // Bits past the ones taken are the stream's own, so a later fill
      // writes the same bits over them.
      buf_ |= v >> avail_;
      next_ += static_cast<std::size_t>((63 - avail_) >> 3);
      avail_ |= 56;
      return;
    }
    while (avail_ <= 56 && next_ < size_) {
      buf_ |= std::uint64_t(p_[next_++]) << (56 - avail_);
      avail_ += 8;
    }
  }
  std::uint64_t peek() const { return buf_; }
  int available() const { return avail_; }
  void skip(int n) {
    buf_ <<= n;
    avail_ -= n;
  }

 private:
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t next_ = 0;
  // The next bit at the top; past the available bits, the stream's own
  // later bits or zeros.
  std::uint64_t buf_ = 0;
  int avail_ = 0;
};

}  // namespace

bool huffman_decode(const HuffmanTable& table, ByteView stream, std::size_t count, std::vector<std::uint32_t>& out) {
  constexpr int kBits = HuffmanTable::kFastBits;
  // One look-up gives at most kBits symbols, all written at once: room
  // for those past the last.
  out.resize(count + kBits);
  std::uint32_t* dst = out.data();
  const auto* nodes = table.nodes.data();
  const HuffmanTable::Fast* fast =
      table.fast.size() == (1u << kBits) && !nodes[0].leaf ? table.fast.data() : nullptr;
  std::array<std::uint32_t, kBits - 1> zeros;
  zeros.fill(table.zero_symbol);
  BitReader bits(stream);
  std::size_t i = 0;
  while (i < count) {
    bits.refill();
    if (fast) {
      const auto& f = fast[bits.peek() >> (64 - kBits)];
      if (f.bits <= bits.available()) [[likely]] {  // a leaf
        dst[i] = f.value;
        std::memcpy(dst + i + 1, zeros.data(), sizeof zeros);
        i += 1 + std::size_t(f.zeros);
        bits.skip(f.bits);
        continue;
      }
    }
    // Codes longer than the table, and the last bits of the stream, one
    // bit at a time.
    std::uint32_t node = 0;
    if (fast && bits.available() >= kBits) {
      const auto& f = fast[bits.peek() >> (64 - kBits)];
      if (f.kind != 2) return false;  // a dead end (a leaf was taken above)
      node = f.value;
      bits.skip(kBits);
    }
    while (!nodes[node].leaf) {
      if (bits.available() == 0) {
        bits.refill();
        if (bits.available() == 0) return false;
      }
      int b = static_cast<int>(bits.peek() >> 63);
      bits.skip(1);
      node = nodes[node].child[b];
      if (node == 0) return false;
    }
    dst[i++] = nodes[node].symbol;
  }
  out.resize(count);
  return true;
}

namespace {

struct SectionReader {
  const BcmapTables& tables;
  std::vector<std::uint32_t> deltas;   // start deltas
  std::vector<std::uint32_t> lengths;  // range lengths

  // The two coded streams of `n` entries; false on a defect.
  // `with_lengths` reads table B values for ranges.
  bool read_streams(ByteReader& r, std::size_t n, bool with_lengths) {
    auto l1 = r.read_u32();
    if (!l1) return false;
    auto s1 = r.read_bytes(*l1);
    if (!s1 || !huffman_decode(tables.a, *s1, n, deltas)) return false;
    if (with_lengths) {
      auto l2 = r.read_u32();
      if (!l2) return false;
      auto s2 = r.read_bytes(*l2);
      if (!s2 || !huffman_decode(tables.b, *s2, n, lengths)) return false;
    }
    return true;
  }

  // The codes of the entries, in 32-bit arithmetic: each start follows the
  // previous end by its delta plus one (the first start is its delta), a
  // range ends its length plus one after its start and a single code where
  // it starts. `sorted` is cleared when a start falls below the one before
  // (codes that wrap around).
  template <class Entry>
  void walk(std::size_t n, bool ranges, bool& sorted, Entry&& entry) const {
    const std::uint32_t* d = deltas.data();
    const std::uint32_t* l = lengths.data();
    std::uint32_t start = 0, end = 0;
    bool ordered = true;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t s = i == 0 ? d[0] : end + 1 + d[i];
      ordered &= i == 0 || s >= start;
      start = s;
      end = ranges ? s + l[i] + 1 : s;
      entry(i, start, end);
    }
    sorted &= ordered;
  }

  // Entries are written in place into lists sized ahead (growing one entry
  // at a time costs more). `windows` gains, for each value h of a code's
  // first byte (0..256), how many of the section's entries start below
  // h << `shift`: summed over the sections of a list whose runs are
  // sorted, the search windows of the merged list.
  bool cid_section(ByteView body, std::vector<CidRange>& list, bool ranges, bool& sorted,
                   std::array<std::uint32_t, 257>& windows, std::uint32_t shift) {
    ByteReader r(body);
    auto n = r.read_u16();
    if (!n) return false;
    if (*n == 0) return true;
    if (!read_streams(r, *n, ranges)) return false;
    auto cids = r.read_bytes(2 * std::size_t(*n));
    if (!cids) return false;
    const std::size_t base = list.size();
    list.resize(base + *n);
    if (ranges) write_cids<true>(list.data() + base, *n, cids->data(), sorted, windows, shift);
    else write_cids<false>(list.data() + base, *n, cids->data(), sorted, windows, shift);
    return true;
  }

  template <bool kRanges>
  void write_cids(CidRange* out, std::size_t n, const std::uint8_t* c, bool& sorted,
                  std::array<std::uint32_t, 257>& windows, std::uint32_t shift) const {
    const std::uint32_t* d = deltas.data();
    const std::uint32_t* l = lengths.data();
    std::uint32_t h = 0;  // the next window edge, h << shift
    std::uint64_t edge = 0;
    auto pass_edges = [&](std::uint32_t start, std::size_t i) {
      while (h <= 256 && start >= edge) {
        windows[h] += static_cast<std::uint32_t>(i);
        ++h;
        edge = std::uint64_t(h) << shift;
      }
    };
    std::uint32_t start = d[0];
    std::uint32_t end = kRanges ? start + l[0] + 1 : start;
    std::uint32_t cid = std::uint32_t(c[0]) << 8 | c[1];
    bool ordered = true;
    pass_edges(start, 0);
    out[0] = {start, end, cid};
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t s = end + 1 + d[i];
      const std::uint32_t e = kRanges ? s + l[i] + 1 : s;
      // CID 0 after the first entry continues the previous range.
      const std::uint32_t v = std::uint32_t(c[2 * i]) << 8 | c[2 * i + 1];
      cid = v != 0 ? v : cid + (end - start) + 1;
      ordered &= s >= start;
      if (s >= edge) [[unlikely]]
        pass_edges(s, i);
      start = s;
      end = e;
      out[i] = {s, e, cid};
    }
    while (h <= 256) {
      windows[h++] += static_cast<std::uint32_t>(n);
    }
    sorted &= ordered;
  }

  bool bf_section(ByteView body, CMap& cmap, bool ranges, int fixed_units, bool& sorted) {
    ByteReader r(body);
    auto n = r.read_u16();
    if (!n) return false;
    if (!read_streams(r, *n, ranges)) return false;
    const std::size_t base = cmap.bf_ranges.size();
    if (fixed_units) {
      const std::size_t k = static_cast<std::size_t>(fixed_units);
      auto bytes = r.read_bytes(2 * k * *n);
      if (!bytes) return false;
      const std::uint8_t* b = bytes->data();
      const std::size_t unit_base = cmap.units.size();
      cmap.units.resize(unit_base + k * *n);
      std::uint16_t* units = cmap.units.data() + unit_base;
      for (std::size_t u = 0; u < k * *n; ++u) units[u] = static_cast<std::uint16_t>(b[2 * u] << 8 | b[2 * u + 1]);
      cmap.bf_ranges.resize(base + *n);
      BfRange* out = cmap.bf_ranges.data() + base;
      walk(*n, ranges, sorted, [&](std::size_t i, std::uint32_t start, std::uint32_t end) {
        out[i] = BfRange{start, end, static_cast<std::uint32_t>(unit_base + i * k), static_cast<std::uint16_t>(k), 0};
      });
      return true;
    }
    cmap.bf_ranges.reserve(base + *n);
    std::uint16_t units[255];
    bool ok = true;
    walk(*n, ranges, sorted, [&](std::size_t, std::uint32_t start, std::uint32_t end) {
      auto k = ok ? r.read_u8() : std::nullopt;
      auto bytes = k ? r.read_bytes(2 * std::size_t(*k)) : std::nullopt;
      if (!bytes) {
        ok = false;
        return;
      }
      for (std::size_t u = 0; u < *k; ++u) units[u] = static_cast<std::uint16_t>((*bytes)[2 * u] << 8 | (*bytes)[2 * u + 1]);
      cmap.add_bf_range(start, end, std::span<const std::uint16_t>(units, *k), 0);
    });
    return ok;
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
// equal starts (what a stable sort of the whole list gives). False, with
// the list left to a stable sort of the whole, when a run is not sorted
// (`checked`: each run is known to be).
template <class R>
bool merge_runs(std::vector<R>& list, std::vector<std::size_t>& runs, bool checked) {
  auto by_start = [](const R& a, const R& b) { return a.start < b.start; };
  runs.push_back(list.size());
  if (!checked)
    for (std::size_t i = 0; i + 1 < runs.size(); ++i)
      if (!std::is_sorted(list.begin() + runs[i], list.begin() + runs[i + 1], by_start)) return false;
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    const std::size_t mid = runs[i];
    if (mid == 0 || mid == runs[i + 1] || !(list[mid].start < list[mid - 1].start)) continue;  // already in order
    std::inplace_merge(list.begin(), list.begin() + mid, list.begin() + runs[i + 1], by_start);
  }
  return true;
}

// Room for the entries the sections of a record announce, so that each
// list is allocated once; an announced count counts only as far as its
// section's bytes could hold it (two bytes an entry at least).
void reserve_entries(ByteView data, std::size_t total, CMap& cmap) {
  std::array<std::size_t, 4> cid{};
  std::size_t bf = 0;
  for (std::size_t pos = 10; pos < total && total - pos >= 5;) {
    const std::uint8_t type = data[pos];
    const std::uint32_t len = std::uint32_t(data[pos + 1]) << 24 | std::uint32_t(data[pos + 2]) << 16 |
                              std::uint32_t(data[pos + 3]) << 8 | data[pos + 4];
    if (len < 5 || len > total - pos) break;
    if (len >= 7) {
      const std::size_t n = std::min<std::size_t>(std::size_t(data[pos + 5]) << 8 | data[pos + 6], (len - 7) / 2);
      if (type >= 1 && type <= 8) cid[(type + 1) / 2 - 1] += n;
      else if (type >= 15 && type <= 22) bf += n;
    }
    pos += len;
  }
  for (int k = 0; k < 4; ++k) cmap.cid_ranges[k].reserve(cid[k]);
  cmap.bf_ranges.reserve(bf);
}

}  // namespace

std::optional<CMap> read_bcmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth,
                               detail::UsecmapCache& cache, const BcmapTables& tables) {
  if (data.size() < 10 || std::memcmp(data.data(), "bcmap", 5) != 0 || data[5] != 1) return std::nullopt;
  std::uint32_t total = std::uint32_t(data[6]) << 24 | std::uint32_t(data[7]) << 16 | std::uint32_t(data[8]) << 8 | data[9];
  if (total < 10 || total > data.size()) return std::nullopt;
  CMap cmap;
  reserve_entries(data, total, cmap);
  SectionReader sections{tables, {}, {}};
  // Each section appends a run sorted by start (coded ones are, unless
  // their codes wrap around); the runs are merged at the end.
  std::array<std::vector<std::size_t>, 4> cid_runs, notdef_runs;
  std::vector<std::size_t> bf_runs;
  std::array<bool, 4> cid_sorted{true, true, true, true};
  std::array<std::array<std::uint32_t, 257>, 4> windows{};
  bool bf_sorted = true;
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
      const int k = (type + 1) / 2 - 1;
      ok = sections.cid_section(body, cmap.cid_ranges[k], type % 2 == 1, cid_sorted[k], windows[k],
                                8 * static_cast<std::uint32_t>(k));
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
      ok = sections.bf_section(body, cmap, type == 15, 0, bf_sorted);
    } else if (type >= 17 && type <= 20) {
      ok = sections.bf_section(body, cmap, false, type - 16, bf_sorted);
    } else if (type >= 21) {
      ok = sections.bf_section(body, cmap, true, type - 20, bf_sorted);
    }
    if (!ok) return std::nullopt;
  }
  bool merged = true;
  for (int n = 0; n < 4; ++n) {
    merged &= merge_runs(cmap.cid_ranges[n], cid_runs[n], cid_sorted[n]);
    merged &= merge_runs(cmap.notdef_ranges[n], notdef_runs[n], false);
  }
  merged &= merge_runs(cmap.bf_ranges, bf_runs, bf_sorted);
  if (merged) {
    for (int k = 0; k < 4; ++k) {
      if (cmap.cid_ranges[k].size() >= kMinIndexedList) cmap.cid_index[k].assign(windows[k].begin(), windows[k].end());
    }
  } else {
    // Lists that could not be merged are sorted whole.
    cmap.sort_ranges();
  }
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
