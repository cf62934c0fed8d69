// Build-time tool: reads the 65 published CMap files with our own text
// parser, writes each as a compact binary record with two Huffman tables
// shared by all of them, checks every record against its text, compresses
// the collection with Brotli and writes it as a C++ source file.
//
//   cmap_collection_gen CMAP_DIR OUTPUT.cpp
#include <brotli/encode.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <queue>
#include <sstream>
#include <string>
#include <vector>

#include "maldrin_cmap/bcmap.hpp"
#include "maldrin_cmap/cmap.hpp"
#include "maldrin_cmap/parse.hpp"

namespace fs = std::filesystem;
using namespace sarnitex;
using namespace sarnitex::maldrin_cmap;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "cmap_collection_gen: %s\n", msg.c_str());
  std::exit(1);
}

// The tables the records are being checked with.
const BcmapTables* g_tables = nullptr;

Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) die("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

fs::path find_cmap(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> found;
  if (fs::is_regular_file(dir / name)) found.push_back(dir / name);
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory() && fs::is_regular_file(e.path() / name)) found.push_back(e.path() / name);
  if (found.size() != 1) die("expected one file named " + std::string(name) + ", found " + std::to_string(found.size()));
  return found[0];
}

// ---- Sections of one record, before Huffman coding ----

struct Entry {
  std::uint32_t start = 0, end = 0, cid = 0;
  std::vector<std::uint16_t> units;
};

struct Section {
  std::uint8_t type = 0;
  bool ranges = false;
  bool unicode = false;
  int fixed_units = 0;  // Unicode: 1..4, or 0 for a count per entry
  std::vector<Entry> entries;
  Bytes raw;  // sections that are not delta-coded
};

struct Record {
  std::vector<Section> sections;
};

// Splits ranges into pieces of at most 257 codes; the pieces of a Unicode
// range carry their own offset in the last unit.
std::vector<Entry> split(std::vector<Entry> in, bool unicode) {
  std::vector<Entry> out;
  for (auto& e : in) {
    std::uint64_t s = e.start;
    while (s <= e.end) {
      std::uint64_t end = std::min<std::uint64_t>(e.end, s + 256);
      Entry piece = e;
      piece.start = static_cast<std::uint32_t>(s);
      piece.end = static_cast<std::uint32_t>(end);
      std::uint32_t offset = static_cast<std::uint32_t>(s - e.start);
      if (!unicode) piece.cid = e.cid + offset;
      else if (offset && !piece.units.empty()) piece.units.back() = static_cast<std::uint16_t>(piece.units.back() + offset);
      out.push_back(std::move(piece));
      s = end + 1;
    }
  }
  return out;
}

// Sorts entries into sections: each section's entries strictly ascending
// and not overlapping, of one kind, entries with equal starts in reading
// order across sections, at most 65,535 a section, and (for CIDs) an entry
// with CID 0 that is not a continuation opening a section of its own.
std::vector<Section> partition(const std::vector<Entry>& entries, bool unicode,
                               const std::function<Section(const Entry&)>& kind_of) {
  std::vector<Section> secs;
  std::size_t min_index = 0;
  std::optional<std::uint32_t> last_start;
  for (const auto& e : entries) {
    if (last_start != e.start) min_index = 0;
    last_start = e.start;
    Section kind = kind_of(e);
    std::size_t chosen = secs.size();
    for (std::size_t i = min_index; i < secs.size(); ++i) {
      auto& s = secs[i];
      if (s.type != kind.type || s.entries.size() >= 65535) continue;
      const Entry& prev = s.entries.back();
      if (prev.end >= e.start) continue;
      if (!unicode && e.cid == 0 && prev.cid + (prev.end - prev.start) + 1 != 0) continue;
      chosen = i;
      break;
    }
    if (chosen == secs.size()) secs.push_back(kind);
    secs[chosen].entries.push_back(e);
    min_index = chosen + 1;
  }
  return secs;
}

Record plan_record(const CMap& m, const std::optional<Bytes>& usecmap) {
  Record r;
  auto raw = [&](std::uint8_t type, Bytes body) {
    Section s;
    s.type = type;
    s.raw = std::move(body);
    r.sections.push_back(std::move(s));
  };
  if (m.name) raw(13, *m.name);
  if (m.cid_system_info) {
    static const char* reg[] = {"Adobe", "Adobe", "Adobe", "Adobe", "Adobe"};
    static const char* ord[] = {"Japan1", "GB1", "CNS1", "Korea1", "Identity"};
    const auto& info = *m.cid_system_info;
    Bytes body;
    if (info.collection == CharacterCollection::Custom) {
      body = info.registry;
      body.push_back(0);
      body.insert(body.end(), info.ordering.begin(), info.ordering.end());
    } else {
      auto k = static_cast<int>(info.collection);
      body.assign(reg[k], reg[k] + std::strlen(reg[k]));
      body.push_back(0);
      body.insert(body.end(), ord[k], ord[k] + std::strlen(ord[k]));
    }
    body.push_back(0);
    if (info.supplement < 0 || info.supplement > 0xFFFF) die("supplement out of range");
    body.push_back(static_cast<std::uint8_t>(info.supplement >> 8));
    body.push_back(static_cast<std::uint8_t>(info.supplement));
    raw(14, body);
  }
  if (m.writing_mode) raw(11, Bytes{static_cast<std::uint8_t>(*m.writing_mode)});
  if (usecmap) raw(9, *usecmap);
  for (std::size_t i = 0; i < m.codespace_ranges.size(); i += 255) {
    Bytes body;
    std::size_t n = std::min<std::size_t>(255, m.codespace_ranges.size() - i);
    body.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t k = i; k < i + n; ++k) {
      const auto& c = m.codespace_ranges[k];
      body.push_back(c.byte_length);
      for (int pass = 0; pass < 2; ++pass) {
        std::uint32_t v = pass == 0 ? c.start : c.end;
        for (int b = c.byte_length - 1; b >= 0; --b) body.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
      }
    }
    raw(12, body);
  }
  for (int len = 1; len <= 4; ++len) {
    std::vector<Entry> entries;
    for (const auto& c : m.cid_ranges[len - 1]) {
      if (c.end < c.start) die("a CID range whose end is below its start");
      entries.push_back({c.start, c.end, c.cid, {}});
    }
    auto pieces = split(entries, false);
    for (auto& p : pieces)
      if (p.cid + (p.end - p.start) > 0xFFFF) die("a CID beyond 16 bits");
    auto secs = partition(pieces, false, [&](const Entry& e) {
      Section s;
      s.ranges = e.end > e.start;
      s.type = static_cast<std::uint8_t>(2 * len - (s.ranges ? 1 : 0));
      return s;
    });
    for (auto& s : secs) r.sections.push_back(std::move(s));
  }
  for (int len = 1; len <= 4; ++len) {
    const auto& list = m.notdef_ranges[len - 1];
    for (std::size_t i = 0; i < list.size(); i += 65535) {
      std::size_t n = std::min<std::size_t>(65535, list.size() - i);
      Bytes body{static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
      for (std::size_t k = i; k < i + n; ++k) {
        const auto& c = list[k];
        if (c.cid > 0xFFFF) die("a notdef CID beyond 16 bits");
        for (std::uint32_t v : {c.start, c.end})
          for (int b = len - 1; b >= 0; --b) body.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        body.push_back(static_cast<std::uint8_t>(c.cid >> 8));
        body.push_back(static_cast<std::uint8_t>(c.cid));
      }
      raw(10, body);
    }
  }
  std::vector<Entry> bf;
  for (const auto& b : m.bf_ranges) {
    auto d = m.destination(b);
    if (b.end < b.start) die("a Unicode range whose end is below its start");
    if (d.size() > 255) die("a destination of more than 255 units");
    bf.push_back({b.start, b.end, 0, std::vector<std::uint16_t>(d.begin(), d.end())});
  }
  auto secs = partition(split(bf, true), true, [](const Entry& e) {
    Section s;
    s.unicode = true;
    s.ranges = e.end > e.start;
    std::size_t k = e.units.size();
    if (s.ranges) {
      s.fixed_units = k >= 1 && k <= 2 ? static_cast<int>(k) : 0;
      s.type = static_cast<std::uint8_t>(s.fixed_units ? 20 + k : 15);
    } else {
      s.fixed_units = k >= 1 && k <= 4 ? static_cast<int>(k) : 0;
      s.type = static_cast<std::uint8_t>(s.fixed_units ? 16 + k : 16);
    }
    return s;
  });
  for (auto& s : secs) r.sections.push_back(std::move(s));
  return r;
}

// The start deltas and range lengths a section codes.
void values(const Section& s, std::vector<std::uint32_t>& a, std::vector<std::uint32_t>& b) {
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const auto& e = s.entries[i];
    a.push_back(i == 0 ? e.start : e.start - s.entries[i - 1].end - 1);
    if (s.ranges) b.push_back(e.end - e.start - 1);
  }
}

// ---- Huffman tables ----

struct Code {
  std::uint64_t bits = 0;
  std::uint8_t length = 0;
};

struct Table {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> symbols;  // by length, then value
  std::map<std::uint32_t, Code> codes;
};

Table make_table(const std::map<std::uint32_t, std::uint64_t>& freq) {
  Table t;
  if (freq.empty()) return t;
  std::map<std::uint32_t, std::uint8_t> lengths;
  if (freq.size() == 1) {
    lengths[freq.begin()->first] = 1;
  } else {
    struct Node {
      std::uint64_t weight;
      int left, right;
      std::uint32_t symbol;
    };
    std::vector<Node> nodes;
    using Item = std::pair<std::uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
    for (auto [sym, f] : freq) {
      nodes.push_back({f, -1, -1, sym});
      q.push({f, static_cast<int>(nodes.size() - 1)});
    }
    while (q.size() > 1) {
      auto [w1, a] = q.top();
      q.pop();
      auto [w2, b] = q.top();
      q.pop();
      nodes.push_back({w1 + w2, a, b, 0});
      q.push({w1 + w2, static_cast<int>(nodes.size() - 1)});
    }
    std::vector<std::pair<int, int>> stack{{q.top().second, 0}};
    while (!stack.empty()) {
      auto [n, depth] = stack.back();
      stack.pop_back();
      if (nodes[n].left < 0) {
        if (depth > 64) die("a Huffman code longer than 64 bits");
        lengths[nodes[n].symbol] = static_cast<std::uint8_t>(depth);
      } else {
        stack.push_back({nodes[n].left, depth + 1});
        stack.push_back({nodes[n].right, depth + 1});
      }
    }
  }
  for (auto [sym, len] : lengths) t.symbols.push_back({sym, len});
  std::stable_sort(t.symbols.begin(), t.symbols.end(), [](auto& x, auto& y) { return x.second < y.second; });
  std::uint64_t code = 0;
  std::size_t i = 0;
  std::uint8_t max_len = t.symbols.back().second;
  for (std::uint8_t l = 1; l <= max_len; ++l) {
    for (; i < t.symbols.size() && t.symbols[i].second == l; ++i) t.codes[t.symbols[i].first] = {code++, l};
    code <<= 1;
  }
  return t;
}

void put_u16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void write_table(Bytes& out, const Table& t, std::size_t symbol_size) {
  if (t.symbols.size() > 65535) die("too many Huffman symbols");
  put_u16(out, static_cast<std::uint32_t>(t.symbols.size()));
  std::uint8_t k = t.symbols.empty() ? 0 : t.symbols.back().second;
  out.push_back(k);
  if (t.symbols.empty()) return;
  for (std::uint8_t l = 1; l <= k; ++l)
    put_u16(out, static_cast<std::uint32_t>(std::count_if(t.symbols.begin(), t.symbols.end(), [&](auto& s) { return s.second == l; })));
  for (auto [sym, len] : t.symbols) {
    if (symbol_size == 4) put_u32(out, sym);
    else out.push_back(static_cast<std::uint8_t>(sym));
  }
}

Bytes encode_stream(const Table& t, const std::vector<std::uint32_t>& vals) {
  Bytes out;
  std::uint32_t acc = 0;
  int nbits = 0;
  for (std::uint32_t v : vals) {
    Code c = t.codes.at(v);
    for (int i = c.length - 1; i >= 0; --i) {
      acc = acc << 1 | static_cast<std::uint32_t>((c.bits >> i) & 1);
      if (++nbits == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        nbits = 0;
      }
    }
  }
  if (nbits) out.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
  return out;
}

Bytes encode_record(const Record& r, const Table& a, const Table& b) {
  Bytes body;
  for (const auto& s : r.sections) {
    Bytes sec;
    bool coded = s.type <= 8 || s.type >= 15;
    if (!coded) {
      sec = s.raw;
    } else {
      std::vector<std::uint32_t> va, vb;
      values(s, va, vb);
      put_u16(sec, static_cast<std::uint32_t>(s.entries.size()));
      Bytes sa = encode_stream(a, va);
      put_u32(sec, static_cast<std::uint32_t>(sa.size()));
      sec.insert(sec.end(), sa.begin(), sa.end());
      if (s.ranges) {
        Bytes sb = encode_stream(b, vb);
        put_u32(sec, static_cast<std::uint32_t>(sb.size()));
        sec.insert(sec.end(), sb.begin(), sb.end());
      }
      for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const auto& e = s.entries[i];
        if (!s.unicode) {
          std::uint32_t c = e.cid;
          if (i > 0) {
            const auto& p = s.entries[i - 1];
            if (p.cid + (p.end - p.start) + 1 == e.cid) c = 0;
          }
          put_u16(sec, c);
        } else {
          if (s.fixed_units == 0) sec.push_back(static_cast<std::uint8_t>(e.units.size()));
          for (std::uint16_t u : e.units) put_u16(sec, u);
        }
      }
    }
    Bytes head{s.type};
    put_u32(head, static_cast<std::uint32_t>(sec.size() + 5));
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), sec.begin(), sec.end());
  }
  Bytes out = {'b', 'c', 'm', 'a', 'p', 1};
  put_u32(out, static_cast<std::uint32_t>(body.size() + 10));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: cmap_collection_gen CMAP_DIR OUTPUT.cpp");
  fs::path dir = argv[1];
  std::vector<Bytes> texts;
  std::vector<Record> records;
  for (auto name : kPredefinedCMapNames) {
    texts.push_back(read_file(find_cmap(dir, name)));
    std::optional<Bytes> used;
    auto recorder = std::make_shared<const CMapResolverFn>([&used](const CMapId& id) {
      used = id.is_predefined() ? support::to_bytes(kPredefinedCMapNames[id.number]) : id.other;
      return std::optional<support::SharedBytes>(support::SharedBytes(Bytes{}));
    });
    auto m = parse_cmap(texts.back(), recorder, 0);
    if (!m) die("cannot read " + std::string(name));
    records.push_back(plan_record(*m, used));
  }

  std::map<std::uint32_t, std::uint64_t> fa, fb;
  for (const auto& r : records)
    for (const auto& s : r.sections) {
      std::vector<std::uint32_t> va, vb;
      values(s, va, vb);
      for (auto v : va) ++fa[v];
      for (auto v : vb) ++fb[v];
    }
  Table ta = make_table(fa), tb = make_table(fb);

  Bytes header;
  write_table(header, ta, 4);
  write_table(header, tb, 1);
  Bytes all;
  put_u32(all, static_cast<std::uint32_t>(header.size()));
  all.insert(all.end(), header.begin(), header.end());
  std::vector<Bytes> encoded;
  for (const auto& r : records) {
    encoded.push_back(encode_record(r, ta, tb));
    all.insert(all.end(), encoded.back().begin(), encoded.back().end());
  }

  // Check every record against its text: the same name, collection and
  // writing mode, and the same CIDs and Unicode at the ends of every range.
  ByteReader hr(header);
  auto ra = read_huffman_table(hr, 4);
  auto rb = read_huffman_table(hr, 1);
  if (!ra || !rb) die("the tables do not read back");
  BcmapTables tables{std::move(*ra), std::move(*rb)};
  g_tables = &tables;
  auto by_name = [](const std::vector<Bytes>& list) {
    return std::make_shared<const CMapResolverFn>([&list](const CMapId& id) -> std::optional<support::SharedBytes> {
      if (!id.is_predefined()) return std::nullopt;
      return support::SharedBytes(list[id.number]);
    });
  };
  auto text_resolver = by_name(texts);
  auto binary_resolver = by_name(encoded);
  for (std::size_t i = 0; i < kPredefinedCount; ++i) {
    std::string name(kPredefinedCMapNames[i]);
    auto text = parse_cmap(texts[i], text_resolver, 0);
    detail::UsecmapCache cache;
    cache.tables = &tables;
    auto bin = read_bcmap(encoded[i], binary_resolver, 0, cache, tables);
    if (!text || !bin) die(name + ": does not read back");
    if (text->name != bin->name || text->cid_system_info != bin->cid_system_info ||
        text->writing_mode != bin->writing_mode || !text->base != !bin->base)
      die(name + ": header fields differ");
    for (int len = 1; len <= 4; ++len)
      for (const auto& c : text->cid_ranges[len - 1])
        for (std::uint32_t code : {c.start, c.end})
          if (lookup_cid(*text, code, len) != lookup_cid(*bin, code, len)) die(name + ": CIDs differ");
    for (const auto& b : text->bf_ranges)
      for (std::uint32_t code : {b.start, b.end})
        if (lookup_unicode(*text, code, true) != lookup_unicode(*bin, code, true)) die(name + ": Unicode differs");
  }

  std::size_t max_size = BrotliEncoderMaxCompressedSize(all.size());
  Bytes compressed(max_size);
  std::size_t size = max_size;
  // The smallest window that holds the whole collection keeps the
  // decoder's ring buffer small. Quality 9 decodes about a third faster
  // than the highest qualities (whose context modelling gains little on
  // Huffman-coded records) for about a tenth more bytes.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window) - 16 < all.size()) ++window;
  constexpr int kQuality = 9;
  if (!BrotliEncoderCompress(kQuality, window, BROTLI_MODE_GENERIC, all.size(), all.data(), &size,
                             compressed.data()))
    die("compression failed");
  compressed.resize(size);

  std::ostringstream src;
  src << "// Made at build time by cmap_collection_gen from the published CMap files:\n"
      << "// " << all.size() << " bytes (tables " << header.size() << ", " << ta.symbols.size() << " + "
      << tb.symbols.size() << " symbols), " << size << " compressed.\n"
      << "#include <cstddef>\n\nnamespace sarnitex::maldrin_cmap {\n"
      << "extern const unsigned char kPredefinedCMapBlob[];\nextern const std::size_t kPredefinedCMapBlobSize;\n"
      << "extern const std::size_t kPredefinedCMapSize;\n"
      << "const std::size_t kPredefinedCMapSize = " << all.size() << ";\n"
      << "const unsigned char kPredefinedCMapBlob[] = {\n";
  for (std::size_t i = 0; i < compressed.size(); ++i) {
    src << static_cast<unsigned>(compressed[i]) << ',';
    if (i % 24 == 23) src << '\n';
  }
  src << "};\nconst std::size_t kPredefinedCMapBlobSize = " << compressed.size() << ";\n}\n";
  std::string out_path = argv[2];
  std::ofstream(out_path + ".tmp", std::ios::binary) << src.str();
  fs::rename(out_path + ".tmp", out_path);
  return 0;
}

namespace sarnitex::maldrin_cmap {
// The tool reads its own records with the tables it made.
const BcmapTables& bcmap_tables() {
  if (!g_tables) die("no tables yet");
  return *g_tables;
}
}  // namespace sarnitex::maldrin_cmap
