#include "maldrin_cmap/cmap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "maldrin_postscript/scanner.hpp"

namespace sarnitex::maldrin_cmap {

namespace ps = maldrin_postscript;

const std::array<std::string_view, kPredefinedCount> kPredefinedCMapNames = {
    "83pv-RKSJ-H",      "90ms-RKSJ-H",      "90ms-RKSJ-V",      "90msp-RKSJ-H",     "90msp-RKSJ-V",
    "90pv-RKSJ-H",      "Add-RKSJ-H",       "Add-RKSJ-V",       "Adobe-CNS1-UCS2",  "Adobe-GB1-UCS2",
    "Adobe-Japan1-UCS2", "Adobe-Korea1-UCS2", "B5pc-H",         "B5pc-V",           "CNS-EUC-H",
    "CNS-EUC-V",        "ETen-B5-H",        "ETen-B5-V",        "ETenms-B5-H",      "ETenms-B5-V",
    "EUC-H",            "EUC-V",            "Ext-RKSJ-H",       "Ext-RKSJ-V",       "GB-EUC-H",
    "GB-EUC-V",         "GBK-EUC-H",        "GBK-EUC-V",        "GBK2K-H",          "GBK2K-V",
    "GBKp-EUC-H",       "GBKp-EUC-V",       "GBpc-EUC-H",       "GBpc-EUC-V",       "H",
    "HKscs-B5-H",       "HKscs-B5-V",       "Identity-H",       "Identity-V",       "KSC-EUC-H",
    "KSC-EUC-V",        "KSCms-UHC-H",      "KSCms-UHC-HW-H",   "KSCms-UHC-HW-V",   "KSCms-UHC-V",
    "KSCpc-EUC-H",      "UniCNS-UCS2-H",    "UniCNS-UCS2-V",    "UniCNS-UTF16-H",   "UniCNS-UTF16-V",
    "UniGB-UCS2-H",     "UniGB-UCS2-V",     "UniGB-UTF16-H",    "UniGB-UTF16-V",    "UniJIS-UCS2-H",
    "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V", "UniJIS-UCS2-V",    "UniJIS-UTF16-H",   "UniJIS-UTF16-V",
    "UniKS-UCS2-H",     "UniKS-UCS2-V",     "UniKS-UTF16-H",    "UniKS-UTF16-V",    "V",
};

namespace {

constexpr std::size_t kMaxChain = 16;

// The entry with the greatest start not above `code` (the last read among
// equal starts), when `code` also lies within its end.
// The last entry of [lo, hi) whose start is not above `code`, else the
// entry before `lo` (or none), found without data-dependent branches.
template <class R>
const R* last_not_above(const R* first, const R* lo, const R* hi, std::uint32_t code) {
  if (lo != hi) {
    const R* b = lo;
    std::size_t n = static_cast<std::size_t>(hi - lo);
    while (n > 1) {
      std::size_t half = n / 2;
      b = b[half].start <= code ? b + half : b;
      n -= half;
    }
    if (b->start <= code) return b;
  }
  return lo == first ? nullptr : lo - 1;
}

// The entry with the greatest start not above `code` (the last read among
// equal starts), when `code` also lies within its end.
template <class R>
const R* range_search(const std::vector<R>& list, std::uint32_t code) {
  const R* first = list.data();
  const R* r = last_not_above(first, first, first + list.size(), code);
  return r && code <= r->end ? r : nullptr;
}

// The same search within the window of the code's first byte: every entry
// before the window starts below the code and every one after it above.
const CidRange* cid_search(const CMap& m, std::size_t n, std::uint32_t code) {
  const auto& list = m.cid_ranges[n];
  const auto& index = m.cid_index[n];
  std::uint64_t h = std::uint64_t(code) >> (8 * n);
  if (index.size() != 257 || h > 255) return range_search(list, code);
  const CidRange* first = list.data();
  const CidRange* r = last_not_above(first, first + index[h], first + index[h + 1], code);
  return r && code <= r->end ? r : nullptr;
}

bool high_surrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

enum class HitKind { None, Char, Text };

// The Unicode answer of a found entry. Text is built only when `text` is
// given.
HitKind decode_hit(const CMap& cmap, const BfRange& r, std::uint32_t code, char32_t& ch, std::u32string* text) {
  std::uint32_t offset = code - r.start;
  if (offset > 0xFFFF) return HitKind::None;
  auto dest = cmap.destination(r);
  if (dest.empty()) return HitKind::None;
  std::uint32_t last = dest.back() + offset;
  if (last > 0xFFFF) return HitKind::None;
  auto unit = [&](std::size_t i) -> std::uint16_t {
    return i + 1 == dest.size() ? static_cast<std::uint16_t>(last) : dest[i];
  };
  std::uint16_t first = unit(0);
  if (first >= 0xD800 && first <= 0xDFFF) {
    if (!high_surrogate(first) || dest.size() < 2 || !low_surrogate(unit(1))) return HitKind::None;
    if (dest.size() == 2) {
      ch = 0x10000 + ((char32_t(first) - 0xD800) << 10) + (unit(1) - 0xDC00);
      return HitKind::Char;
    }
  } else if (dest.size() == 1) {
    ch = first;
    return HitKind::Char;
  }
  // Several characters: the whole list must be valid UTF-16.
  std::u32string local;
  std::u32string& out = text ? *text : local;
  out.clear();
  for (std::size_t i = 0; i < dest.size(); ++i) {
    std::uint16_t u = unit(i);
    if (high_surrogate(u)) {
      if (i + 1 >= dest.size() || !low_surrogate(unit(i + 1))) return HitKind::None;
      if (text) out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (low_surrogate(u)) {
      return HitKind::None;
    } else if (text) {
      out.push_back(u);
    }
  }
  return HitKind::Text;
}

bool code_in_codespace(const std::vector<CodespaceRange>& ranges, std::uint32_t code, std::uint8_t n) {
  for (const auto& r : ranges) {
    if (r.byte_length != n) continue;
    bool ok = true;
    for (int k = n - 1; k >= 0 && ok; --k) {
      std::uint32_t shift = 8u * static_cast<std::uint32_t>(k);
      std::uint8_t b = (code >> shift) & 0xFF, lo = (r.start >> shift) & 0xFF, hi = (r.end >> shift) & 0xFF;
      ok = b >= lo && b <= hi;
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace

void CMap::add_bf_range(std::uint32_t start, std::uint32_t end, std::span<const std::uint16_t> destination,
                        std::uint8_t code_length) {
  BfRange r;
  r.start = start;
  r.end = end;
  r.units_offset = static_cast<std::uint32_t>(units.size());
  r.units_count = static_cast<std::uint16_t>(std::min<std::size_t>(destination.size(), 0xFFFF));
  r.code_length = code_length;
  units.insert(units.end(), destination.begin(), destination.begin() + r.units_count);
  bf_ranges.push_back(r);
}

void CMap::sort_ranges() {
  auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  auto sort = [&](auto& l) {
    if (!std::is_sorted(l.begin(), l.end(), by_start)) std::stable_sort(l.begin(), l.end(), by_start);
  };
  for (auto& l : cid_ranges) sort(l);
  for (auto& l : notdef_ranges) sort(l);
  sort(bf_ranges);
  index_ranges();
}

void CMap::index_ranges() {
  for (std::size_t n = 0; n < 4; ++n) {
    const auto& list = cid_ranges[n];
    auto& index = cid_index[n];
    index.clear();
    if (list.size() < kMinIndexedList) continue;
    index.resize(257);
    std::uint32_t shift = 8 * static_cast<std::uint32_t>(n);
    std::size_t pos = 0;
    for (std::uint32_t h = 0; h <= 256; ++h) {
      std::uint64_t first = std::uint64_t(h) << shift;
      while (pos < list.size() && list[pos].start < first) ++pos;
      index[h] = static_cast<std::uint32_t>(pos);
    }
  }
}

std::optional<std::uint32_t> lookup_cid(const CMap& cmap, std::uint32_t code, std::uint8_t n) {
  if (n < 1 || n > 4) return std::nullopt;
  const CMap* m = &cmap;
  for (std::size_t level = 0; m && level <= kMaxChain; ++level, m = m->base.get()) {
    if (const CidRange* r = cid_search(*m, n - 1, code)) {
      std::uint64_t cid = std::uint64_t(r->cid) + (code - r->start);
      if (cid > 0xFFFFFFFFull) return std::nullopt;
      return static_cast<std::uint32_t>(cid);
    }
    if (const CidRange* r = range_search(m->notdef_ranges[n - 1], code)) return r->cid;

    // Steps 4 and 5 can only answer through this CMap's own Unicode entries.
    if (m->bf_ranges.empty()) continue;
    const std::vector<CodespaceRange>* space = nullptr;
    const CMap* a = m;
    for (std::size_t up = 0; a && up <= kMaxChain; ++up, a = a->base.get()) {
      if (!a->codespace_ranges.empty()) {
        space = &a->codespace_ranges;
        break;
      }
    }
    bool valid;
    if (space) {
      valid = code_in_codespace(*space, code, n);
    } else {
      const BfRange* r = range_search(m->bf_ranges, code);
      valid = r && (r->code_length == 0 || r->code_length == n);
    }
    if (valid) {
      if (const BfRange* r = range_search(m->bf_ranges, code)) {
        char32_t ch = 0;
        if (decode_hit(*m, *r, code, ch, nullptr) == HitKind::Char) return static_cast<std::uint32_t>(ch);
      }
    }
  }
  return std::nullopt;
}

std::optional<UnicodeMapping> lookup_unicode(const CMap& cmap, std::uint32_t code, bool follow_base) {
  const CMap* m = &cmap;
  for (std::size_t level = 0; m && level <= kMaxChain; ++level) {
    if (const BfRange* r = range_search(m->bf_ranges, code)) {
      char32_t ch = 0;
      std::u32string text;
      switch (decode_hit(*m, *r, code, ch, &text)) {
        case HitKind::Char: return UnicodeMapping(ch);
        case HitKind::Text: return UnicodeMapping(std::move(text));
        case HitKind::None: return std::nullopt;
      }
    }
    if (!follow_base) break;
    m = m->base.get();
  }
  return std::nullopt;
}

std::uint32_t lookup_cid_any_length(const CMap& cmap, std::uint32_t code) {
  for (std::uint8_t n = 1; n <= 4; ++n)
    if (auto cid = lookup_cid(cmap, code, n)) return *cid;
  return 0;
}

CodeCut cut_code(const CMap& cmap, ByteView text, std::size_t pos) {
  if (pos >= text.size()) return {};
  std::size_t avail = std::min<std::size_t>(4, text.size() - pos);
  std::uint32_t code = 0;
  for (std::size_t k = 1; k <= avail; ++k) {
    code = (code << 8) | text[pos + k - 1];
    if (lookup_cid(cmap, code, static_cast<std::uint8_t>(k))) return {code, static_cast<std::uint8_t>(k)};
  }
  return {0, 1};
}

CMapId cmap_name_from_bytes(ByteView name) {
  std::string_view s = support::as_chars(name);
  auto it = std::lower_bound(kPredefinedCMapNames.begin(), kPredefinedCMapNames.end(), s);
  CMapId id;
  if (it != kPredefinedCMapNames.end() && *it == s) {
    id.number = static_cast<std::uint8_t>(it - kPredefinedCMapNames.begin());
  } else {
    id.number = kOtherCMap;
    id.other.assign(name.begin(), name.end());
  }
  return id;
}

CMap identity_cmap(WritingMode mode, ByteView name) {
  CMap m;
  m.cid_ranges[1].push_back({0, 0xFFFF, 0});
  m.name = Bytes(name.begin(), name.end());
  m.cid_system_info = CidSystemInfo{CharacterCollection::AdobeIdentity, {}, {}, 0};
  m.writing_mode = mode;
  return m;
}

CidSystemInfo make_cid_system_info(ByteView registry, ByteView ordering, std::int32_t supplement) {
  CidSystemInfo info;
  info.supplement = supplement;
  std::string_view r = support::as_chars(registry), o = support::as_chars(ordering);
  if (r == "Adobe") {
    if (o == "Japan1") info.collection = CharacterCollection::AdobeJapan1;
    else if (o == "GB1") info.collection = CharacterCollection::AdobeGB1;
    else if (o == "CNS1") info.collection = CharacterCollection::AdobeCNS1;
    else if (o == "Korea1") info.collection = CharacterCollection::AdobeKorea1;
    else if (o == "Identity") info.collection = CharacterCollection::AdobeIdentity;
  }
  if (info.collection == CharacterCollection::Custom) {
    info.registry.assign(registry.begin(), registry.end());
    info.ordering.assign(ordering.begin(), ordering.end());
  }
  return info;
}

std::int32_t number_to_int(bool is_integer, std::int32_t integer, float real) {
  if (is_integer) return integer;
  if (std::isnan(real)) return 0;
  double t = std::trunc(static_cast<double>(real));
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

std::optional<WritingMode> read_writing_mode_operand(ps::PsScanner& scanner) {
  auto t = scanner.next_token();
  if (!t) return std::nullopt;
  auto* n = std::get_if<ps::PsNumber>(&*t);
  if (!n) return std::nullopt;
  std::int32_t v = number_to_int(n->is_integer, n->integer, n->real);
  if (v == 0) return WritingMode::Horizontal;
  if (v == 1) return WritingMode::Vertical;
  return std::nullopt;
}

std::optional<Bytes> read_string_operand(ps::PsScanner& scanner) {
  auto t = scanner.next_token();
  if (!t) return std::nullopt;
  if (auto* n = std::get_if<ps::PsName>(&*t)) return ps::decode_name(n->bytes);
  if (auto* s = std::get_if<ps::PsString>(&*t)) return ps::decode_string(*s);
  return std::nullopt;
}

void destination_units(ByteView bytes, std::vector<std::uint16_t>& out) {
  out.clear();
  std::size_t i = 0;
  if (bytes.size() % 2 == 1) {
    out.push_back(bytes[0]);
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
}

std::vector<std::uint16_t> destination_units(ByteView bytes) {
  std::vector<std::uint16_t> out;
  destination_units(bytes, out);
  return out;
}

}  // namespace sarnitex::maldrin_cmap
