#include "filters/jbig2_symbols.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "filters/mq.hpp"
#include "support/numeric.hpp"

namespace sarnitex::filters {

namespace {

constexpr std::size_t kMaxRuns = 1'048'576;
constexpr std::uint64_t kMaxSymbolPixels = 16'777'216;
constexpr std::size_t kMaxSymbols = 65'536;
constexpr std::uint32_t kMaxSymbolSide = 256;
constexpr std::size_t kMaxDictionarySymbols = 32'767;
constexpr std::size_t kMaxSharedSymbols = 16'383;
constexpr std::size_t kInstancesPerRegion = 10'000;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint64_t bitmap_hash(const Jbig2ByteBitmap& b) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ ((std::uint64_t{b.width} << 32) | b.height);
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  const std::uint8_t* p = b.pixels.data();
  const std::size_t n = b.pixels.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    mix(v);
  }
  std::uint64_t tail = 0;
  for (; i < n; ++i) tail = (tail << 8) | p[i];
  mix(tail ^ n);
  return h;
}

// Finds equal bitmaps through their hash: a map from hash to the newest
// entry with it, and a chain through the older ones.
class BitmapIndex {
 public:
  // The entry equal to `b` (bitmaps compared in full through `at`), or kNone.
  template <typename At>
  std::uint32_t find(const Jbig2ByteBitmap& b, std::uint64_t hash, At at) const {
    const auto it = heads_.find(hash);
    for (std::uint32_t e = it == heads_.end() ? kNone : it->second; e != kNone; e = next_[e])
      if (at(e) == b) return e;
    return kNone;
  }
  // Records entry number size() with this hash.
  void add(std::uint64_t hash) {
    const auto [it, fresh] = heads_.try_emplace(hash, kNone);
    next_.push_back(it->second);
    it->second = static_cast<std::uint32_t>(next_.size() - 1);
  }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> heads_;
  std::vector<std::uint32_t> next_;
};

Jbig2ByteBitmap draw_component(const SymbolScan& scan, const Jbig2Component& c) {
  Jbig2ByteBitmap b;
  b.width = c.right - c.left;
  b.height = c.bottom - c.top;
  b.pixels.assign(std::size_t{b.width} * b.height, 0);
  for (std::uint32_t r = 0; r < c.run_count; ++r) {
    const Jbig2Run& run = scan.component_runs[std::size_t{c.first_run} + r];
    std::uint8_t* row = b.pixels.data() + std::size_t{run.row - c.top} * b.width;
    std::fill(row + (run.first - c.left), row + (run.end - c.left), std::uint8_t{1});
  }
  return b;
}

std::optional<std::int32_t> to_i32(std::int64_t v) {
  if (!std::in_range<std::int32_t>(v)) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

unsigned symbol_code_length(std::uint32_t total) {
  unsigned len = 0;
  while (len < 32 && (std::uint64_t{1} << len) < total) ++len;
  return len;
}

bool by_size(const Jbig2ByteBitmap& a, const Jbig2ByteBitmap& b) {
  return a.height != b.height ? a.height < b.height : a.width < b.width;
}

}  // namespace

std::optional<SymbolScan> extract_jbig2_symbols(ByteView rows, std::uint32_t width) {
  SymbolScan scan;
  if (width == 0) return scan;
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  const std::size_t height = rows.size() / row_bytes;
  if (height > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  // Runs, joined with those of the row above into sets (union by the
  // smaller run number, path halving).
  std::vector<std::uint32_t> parent;
  auto find = [&parent](std::uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto join = [&](std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a < b)
      parent[b] = a;
    else if (b < a)
      parent[a] = b;
  };

  std::size_t above_first = 0, above_end = 0;  // runs of the row above
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + y * row_bytes;
    const std::size_t row_first = scan.runs.size();
    auto black = [row](std::uint32_t x) { return ((row[x >> 3] >> (7 - (x & 7))) & 1) == 0; };
    std::uint32_t x = 0;
    while (x < width) {
      if ((x & 7) == 0 && width - x >= 8 && row[x >> 3] == 0xFF) {
        x += 8;
        continue;
      }
      if (!black(x)) {
        ++x;
        continue;
      }
      const std::uint32_t start = x;
      while (x < width && black(x)) {
        if ((x & 7) == 0 && width - x >= 8 && row[x >> 3] == 0x00)
          x += 8;
        else
          ++x;
      }
      if (scan.runs.size() >= kMaxRuns) return std::nullopt;
      scan.runs.push_back({static_cast<std::uint32_t>(y), start, x});
      parent.push_back(static_cast<std::uint32_t>(scan.runs.size() - 1));
    }
    const std::size_t row_end = scan.runs.size();
    // The runs above are those of row y - 1 only when that row had any.
    std::size_t i = above_first;
    for (std::size_t c = row_first; c < row_end; ++c) {
      const Jbig2Run& cur = scan.runs[c];
      while (i < above_end && scan.runs[i].end < cur.first) ++i;
      for (std::size_t k = i; k < above_end && scan.runs[k].first <= cur.end; ++k)
        join(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(c));
    }
    above_first = row_first;
    above_end = row_end;
  }

  // Components in run order; the first run of a set opens one.
  const std::size_t run_count = scan.runs.size();
  std::vector<std::uint32_t> component_of(run_count);
  for (std::size_t r = 0; r < run_count; ++r) {
    const std::uint32_t root = find(static_cast<std::uint32_t>(r));
    const Jbig2Run& run = scan.runs[r];
    if (root == r) {
      component_of[r] = static_cast<std::uint32_t>(scan.components.size());
      scan.components.push_back({run.first, run.end, run.row, run.row + 1, 0, 0});
    } else {
      component_of[r] = component_of[root];
    }
    Jbig2Component& c = scan.components[component_of[r]];
    c.left = std::min(c.left, run.first);
    c.right = std::max(c.right, run.end);
    c.bottom = std::max(c.bottom, run.row + 1);
    ++c.run_count;
  }
  std::uint32_t offset = 0;
  for (Jbig2Component& c : scan.components) {
    c.first_run = offset;
    offset += c.run_count;
  }
  scan.component_runs.resize(run_count);
  {
    std::vector<std::uint32_t> fill(scan.components.size(), 0);
    for (std::size_t r = 0; r < run_count; ++r) {
      const std::uint32_t c = component_of[r];
      scan.component_runs[std::size_t{scan.components[c].first_run} + fill[c]++] = scan.runs[r];
    }
  }

  // Symbols: the distinct bitmaps of the small components.
  BitmapIndex index;
  std::uint64_t symbol_pixels = 0;
  for (std::size_t ci = 0; ci < scan.components.size(); ++ci) {
    const Jbig2Component& c = scan.components[ci];
    if (c.right - c.left > kMaxSymbolSide || c.bottom - c.top > kMaxSymbolSide) {
      scan.large_components.push_back(static_cast<std::uint32_t>(ci));
      continue;
    }
    Jbig2ByteBitmap bitmap = draw_component(scan, c);
    const std::uint64_t hash = bitmap_hash(bitmap);
    std::uint32_t s =
        index.find(bitmap, hash, [&](std::uint32_t e) -> const Jbig2ByteBitmap& { return scan.symbols[e].bitmap; });
    if (s == kNone) {
      if (symbol_pixels + bitmap.pixels.size() > kMaxSymbolPixels || scan.symbols.size() >= kMaxSymbols)
        return std::nullopt;
      symbol_pixels += bitmap.pixels.size();
      index.add(hash);
      s = static_cast<std::uint32_t>(scan.symbols.size());
      scan.symbols.push_back({std::move(bitmap), 0});
    }
    scan.symbols[s].use_count = support::saturating_add<std::uint32_t>(scan.symbols[s].use_count, 1);
    scan.instances.push_back({s, static_cast<std::uint32_t>(ci)});
  }
  return scan;
}

std::optional<Bytes> encode_symbol_dictionary(std::span<const Jbig2ByteBitmap* const> symbols) {
  if (symbols.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  const auto count = static_cast<std::uint32_t>(symbols.size());
  Bytes out;
  out.push_back(0x00);  // flags: arithmetic coding, no refinement, template 0
  out.push_back(0x00);
  for (std::uint8_t b : {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE}) out.push_back(b);
  put_u32(out, count);  // exported
  put_u32(out, count);  // new

  MqEncoder encoder;
  Jbig2IntegerContexts iadh, iadw, iaex;
  Jbig2GenericContexts generic;
  std::int64_t class_height = 0;
  std::size_t i = 0;
  while (i < symbols.size()) {
    const std::uint32_t height = symbols[i]->height;
    const auto dh = to_i32(std::int64_t{height} - class_height);
    if (!dh) return std::nullopt;
    encode_jbig2_integer(iadh, encoder, *dh);
    class_height = height;
    std::int64_t symbol_width = 0;
    for (; i < symbols.size() && symbols[i]->height == height; ++i) {
      const Jbig2ByteBitmap& b = *symbols[i];
      const auto dw = to_i32(std::int64_t{b.width} - symbol_width);
      if (!dw) return std::nullopt;
      encode_jbig2_integer(iadw, encoder, *dw);
      symbol_width = b.width;
      encode_generic_bitmap(encoder, generic, b, false);
    }
    encode_jbig2_integer(iadw, encoder, std::nullopt);
  }
  // Export flags: no symbol left out, then all of them.
  encode_jbig2_integer(iaex, encoder, 0);
  encode_jbig2_integer(iaex, encoder, static_cast<std::int32_t>(count));
  const Bytes coded = encoder.flush();
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

std::optional<Bytes> encode_text_region(std::span<const TextInstance> instances, std::uint32_t total_symbols,
                                        std::uint32_t page_width, std::uint32_t region_top, std::uint32_t region_height,
                                        unsigned log_strips) {
  if (instances.size() > std::numeric_limits<std::uint32_t>::max() || log_strips > 3) return std::nullopt;
  const std::uint32_t strips = 1u << log_strips;
  Bytes out;
  write_region_info(out, page_width, region_height, 0, region_top);
  out.push_back(0x00);
  out.push_back(static_cast<std::uint8_t>(log_strips << 2));
  put_u32(out, static_cast<std::uint32_t>(instances.size()));

  // Instances ordered by strip, then x (stable).
  std::vector<std::uint32_t> order(instances.size());
  std::iota(order.begin(), order.end(), 0u);
  for (const TextInstance& t : instances)
    if (t.bottom < region_top) return std::nullopt;
  auto strip_of = [&](const TextInstance& t) { return (t.bottom - region_top) >> log_strips; };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sa = strip_of(instances[a]), sb = strip_of(instances[b]);
    return sa != sb ? sa < sb : instances[a].x < instances[b].x;
  });

  MqEncoder encoder;
  Jbig2IntegerContexts iadt, iafs, iads, iait;
  Jbig2SymbolIdContexts iaid(symbol_code_length(total_symbols));
  encode_jbig2_integer(iadt, encoder, 0);
  std::int64_t previous_strip = 0;
  std::int64_t previous_first_x = 0;
  std::size_t i = 0;
  while (i < order.size()) {
    const std::uint32_t strip = strip_of(instances[order[i]]);
    const auto dt = to_i32(std::int64_t{strip} - previous_strip);
    if (!dt) return std::nullopt;
    encode_jbig2_integer(iadt, encoder, *dt);
    previous_strip = strip;
    bool first = true;
    std::int64_t cur_s = 0;  // the column after which the next instance is placed
    for (; i < order.size() && strip_of(instances[order[i]]) == strip; ++i) {
      const TextInstance& t = instances[order[i]];
      if (first) {
        const auto dfs = to_i32(std::int64_t{t.x} - previous_first_x);
        if (!dfs) return std::nullopt;
        encode_jbig2_integer(iafs, encoder, *dfs);
        previous_first_x = t.x;
        first = false;
      } else {
        const auto ids = to_i32(std::int64_t{t.x} - cur_s);
        if (!ids) return std::nullopt;
        encode_jbig2_integer(iads, encoder, *ids);
      }
      if (strips > 1)
        encode_jbig2_integer(iait, encoder,
                             static_cast<std::int32_t>((t.bottom - region_top) - std::int64_t{strip} * strips));
      encode_jbig2_symbol_id(iaid, encoder, t.symbol_id);
      cur_s = std::int64_t{t.x} + t.width - 1;
    }
    encode_jbig2_integer(iads, encoder, std::nullopt);
  }
  const Bytes coded = encoder.flush();
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

std::optional<Bytes> encode_jbig2_symbol_page(const SymbolScan& scan, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t min_use_count, const SharedSymbols* shared) {
  const std::uint32_t shared_count = shared != nullptr ? shared->count : 0;
  auto shared_id = [&](std::size_t s) -> std::optional<std::uint32_t> {
    if (shared == nullptr || s >= shared->ids.size()) return std::nullopt;
    return shared->ids[s];
  };

  // The page's own dictionary, in dictionary order, with IDs after the shared ones.
  std::vector<std::uint32_t> chosen;
  for (std::size_t s = 0; s < scan.symbols.size(); ++s)
    if (!shared_id(s) && scan.symbols[s].use_count >= min_use_count) chosen.push_back(static_cast<std::uint32_t>(s));
  const std::uint64_t total = std::uint64_t{shared_count} + chosen.size();
  if (total < 2 || total > kMaxDictionarySymbols) return std::nullopt;
  std::stable_sort(chosen.begin(), chosen.end(), [&](std::uint32_t a, std::uint32_t b) {
    return by_size(scan.symbols[a].bitmap, scan.symbols[b].bitmap);
  });
  std::vector<std::uint32_t> id_of(scan.symbols.size(), kNone);
  for (std::size_t s = 0; s < scan.symbols.size(); ++s)
    if (const auto id = shared_id(s)) id_of[s] = *id;
  for (std::size_t p = 0; p < chosen.size(); ++p) id_of[chosen[p]] = static_cast<std::uint32_t>(shared_count + p);

  std::vector<TextInstance> placed;
  std::vector<std::uint32_t> leftover(scan.large_components.begin(), scan.large_components.end());
  bool uses_shared = false;
  for (const Jbig2Instance& inst : scan.instances) {
    if (inst.symbol >= id_of.size() || inst.component >= scan.components.size()) return std::nullopt;
    const std::uint32_t id = id_of[inst.symbol];
    if (id == kNone) {
      leftover.push_back(inst.component);
      continue;
    }
    const Jbig2Component& c = scan.components[inst.component];
    placed.push_back({id, c.left, c.bottom - 1, c.right - c.left, c.bottom - c.top});
    if (id < shared_count) uses_shared = true;
  }
  if (shared != nullptr && !uses_shared) return std::nullopt;

  std::optional<Bytes> dictionary;
  if (!chosen.empty()) {
    std::vector<const Jbig2ByteBitmap*> bitmaps;
    bitmaps.reserve(chosen.size());
    for (std::uint32_t s : chosen) bitmaps.push_back(&scan.symbols[s].bitmap);
    dictionary = encode_symbol_dictionary(bitmaps);
    if (!dictionary) return std::nullopt;
  }

  std::stable_sort(placed.begin(), placed.end(), [](const TextInstance& a, const TextInstance& b) {
    return a.bottom != b.bottom ? a.bottom < b.bottom : a.x < b.x;
  });
  std::vector<Bytes> regions;
  for (std::size_t start = 0; start < placed.size(); start += kInstancesPerRegion) {
    const std::span<const TextInstance> group =
        std::span<const TextInstance>(placed).subspan(start, std::min(kInstancesPerRegion, placed.size() - start));
    std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::uint32_t bottom = 0;
    for (const TextInstance& t : group) {
      top = std::min(top, std::int64_t{t.bottom} + 1 - t.height);
      bottom = std::max(bottom, t.bottom);
    }
    const auto region_top = static_cast<std::uint32_t>(std::max<std::int64_t>(top, 0));
    const std::uint32_t region_height = bottom - region_top + 1;
    std::optional<Bytes> best;
    for (unsigned log = 0; log <= 3; ++log) {
      auto coded = encode_text_region(group, static_cast<std::uint32_t>(total), width, region_top, region_height, log);
      if (coded && (!best || coded->size() < best->size())) best = std::move(coded);
    }
    if (!best) return std::nullopt;
    regions.push_back(std::move(*best));
  }

  // What is left goes into one generic region over its bounding box.
  std::optional<Bytes> generic;
  if (!leftover.empty()) {
    Jbig2Component box{
        std::numeric_limits<std::uint32_t>::max(), 0, std::numeric_limits<std::uint32_t>::max(), 0, 0, 0};
    for (std::uint32_t ci : leftover) {
      if (ci >= scan.components.size()) return std::nullopt;
      const Jbig2Component& c = scan.components[ci];
      box.left = std::min(box.left, c.left);
      box.right = std::max(box.right, c.right);
      box.top = std::min(box.top, c.top);
      box.bottom = std::max(box.bottom, c.bottom);
    }
    Jbig2ByteBitmap bitmap;
    bitmap.width = box.right - box.left;
    bitmap.height = box.bottom - box.top;
    bitmap.pixels.assign(std::size_t{bitmap.width} * bitmap.height, 0);
    for (std::uint32_t ci : leftover) {
      const Jbig2Component& c = scan.components[ci];
      if (std::size_t{c.first_run} + c.run_count > scan.component_runs.size()) return std::nullopt;
      for (std::uint32_t r = 0; r < c.run_count; ++r) {
        const Jbig2Run& run = scan.component_runs[std::size_t{c.first_run} + r];
        if (run.row < box.top || run.row >= box.bottom || run.first < box.left || run.end > box.right ||
            run.first > run.end)
          return std::nullopt;  // a scan not made by extract_jbig2_symbols
        std::uint8_t* row = bitmap.pixels.data() + std::size_t{run.row - box.top} * bitmap.width;
        std::fill(row + (run.first - box.left), row + (run.end - box.left), std::uint8_t{1});
      }
    }
    generic.emplace();
    write_generic_region_data(*generic, bitmap.width, bitmap.height, box.left, box.top, encode_generic_region(bitmap));
  }

  Bytes out;
  std::uint32_t number = shared != nullptr ? 1 : 0;
  Bytes page_info;
  write_page_info(page_info, width, height);
  write_jbig2_segment(out, 1, number++, kJbig2PageInformation, {}, false, page_info);
  std::vector<Jbig2Reference> references;
  if (shared != nullptr) references.push_back({0, true});
  if (dictionary) {
    references.push_back({number, true});
    write_jbig2_segment(out, 1, number++, kJbig2SymbolDictionary, {}, true, *dictionary);
  }
  for (std::size_t r = 0; r < regions.size(); ++r) {
    if (r + 1 == regions.size())
      for (Jbig2Reference& ref : references) ref.retain = false;
    write_jbig2_segment(out, 1, number++, kJbig2ImmediateTextRegion, references, false, regions[r]);
  }
  if (generic) write_jbig2_segment(out, 1, number++, kJbig2ImmediateLosslessGenericRegion, {}, false, *generic);
  return out;
}

std::expected<Bytes, FilterError> encode_jbig2(ByteView data, std::uint32_t width, std::uint32_t height) {
  auto generic = encode_jbig2_generic(data, width, height);
  if (!generic) return generic;
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  const auto scan = extract_jbig2_symbols(data.first(row_bytes * height), width);
  if (!scan) return generic;
  std::optional<Bytes> best = encode_jbig2_symbol_page(*scan, width, height, 1, nullptr);
  if (auto twice = encode_jbig2_symbol_page(*scan, width, height, 2, nullptr);
      twice && (!best || twice->size() < best->size()))
    best = std::move(twice);
  if (best && best->size() < generic->size()) return std::move(*best);
  return generic;
}

std::expected<std::optional<Jbig2SharedEncoding>, FilterError> encode_jbig2_shared(std::span<const Jbig2Image> images) {
  for (const Jbig2Image& image : images)
    if (auto ok = check_jbig2_image(image.data, image.width, image.height); !ok) return std::unexpected(ok.error());
  auto rows_of = [](const Jbig2Image& image) {
    return image.data.first((std::size_t{image.width} + 7) / 8 * image.height);
  };

  // Candidates: the distinct symbols of all images, each with the number of
  // images it occurs in.
  struct Candidate {
    Jbig2ByteBitmap bitmap;
    std::uint32_t pages = 0;
  };
  std::vector<Candidate> candidates;
  {
    BitmapIndex index;
    std::uint64_t pixels = 0;
    for (const Jbig2Image& image : images) {
      auto scan = extract_jbig2_symbols(rows_of(image), image.width);
      if (!scan) continue;
      for (Jbig2Symbol& symbol : scan->symbols) {
        const std::uint64_t hash = bitmap_hash(symbol.bitmap);
        const std::uint32_t found = index.find(
            symbol.bitmap, hash, [&](std::uint32_t e) -> const Jbig2ByteBitmap& { return candidates[e].bitmap; });
        if (found != kNone) {
          candidates[found].pages = support::saturating_add<std::uint32_t>(candidates[found].pages, 1);
          continue;
        }
        if (pixels + symbol.bitmap.pixels.size() > kMaxSymbolPixels || candidates.size() >= kMaxSymbols) continue;
        pixels += symbol.bitmap.pixels.size();
        index.add(hash);
        candidates.push_back({std::move(symbol.bitmap), 1});
      }
    }
  }

  // The shared symbols: the most widely shared, at most 16,383, in dictionary order.
  std::vector<std::uint32_t> chosen;
  for (std::size_t c = 0; c < candidates.size(); ++c)
    if (candidates[c].pages >= 2) chosen.push_back(static_cast<std::uint32_t>(c));
  if (chosen.size() < 2) return std::optional<Jbig2SharedEncoding>{};
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return candidates[a].pages > candidates[b].pages; });
  if (chosen.size() > kMaxSharedSymbols) chosen.resize(kMaxSharedSymbols);
  std::stable_sort(chosen.begin(), chosen.end(), [&](std::uint32_t a, std::uint32_t b) {
    return by_size(candidates[a].bitmap, candidates[b].bitmap);
  });

  std::vector<const Jbig2ByteBitmap*> dictionary_order;
  BitmapIndex shared_index;
  for (std::uint32_t c : chosen) {
    dictionary_order.push_back(&candidates[c].bitmap);
    shared_index.add(bitmap_hash(candidates[c].bitmap));
  }
  const auto dictionary = encode_symbol_dictionary(dictionary_order);
  if (!dictionary) return std::optional<Jbig2SharedEncoding>{};

  Jbig2SharedEncoding result;
  write_jbig2_segment(result.globals, 0, 0, kJbig2SymbolDictionary, {}, true, *dictionary);
  result.pages.reserve(images.size());
  for (const Jbig2Image& image : images) {
    const auto scan = extract_jbig2_symbols(rows_of(image), image.width);
    if (!scan) {
      result.pages.emplace_back();
      continue;
    }
    SharedSymbols shared;
    shared.count = static_cast<std::uint32_t>(chosen.size());
    shared.ids.resize(scan->symbols.size());
    for (std::size_t s = 0; s < scan->symbols.size(); ++s) {
      const Jbig2ByteBitmap& b = scan->symbols[s].bitmap;
      const std::uint32_t id = shared_index.find(
          b, bitmap_hash(b), [&](std::uint32_t e) -> const Jbig2ByteBitmap& { return *dictionary_order[e]; });
      if (id != kNone) shared.ids[s] = id;
    }
    std::optional<Bytes> best = encode_jbig2_symbol_page(*scan, image.width, image.height, 1, &shared);
    if (auto twice = encode_jbig2_symbol_page(*scan, image.width, image.height, 2, &shared);
        twice && (!best || twice->size() < best->size()))
      best = std::move(twice);
    result.pages.push_back(std::move(best));
  }
  return std::optional<Jbig2SharedEncoding>(std::move(result));
}

}  // namespace sarnitex::filters
