// Rebuilding the cross-reference table by scanning the file for object
// markers ("N G obj" at the start of a line), when the chain through
// startxref cannot be read.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "corvane/parser.hpp"
#include "corvane/reader.hpp"
#include "support/log.hpp"

namespace sarnitex::corvane {
namespace {

constexpr std::string_view kTarget = "corvane::reader";
constexpr std::size_t kMaxTrailerHits = 16;

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

bool starts_with(ByteView in, std::size_t pos, std::string_view word) {
  return pos <= in.size() && in.size() - pos >= word.size() &&
         std::memcmp(in.data() + pos, word.data(), word.size()) == 0;
}

std::optional<std::size_t> find_from(ByteView in, std::string_view word, std::size_t from, std::size_t to) {
  to = std::min(to, in.size());
  if (from >= to || to - from < word.size()) return std::nullopt;
  const void* hit = memmem(in.data() + from, to - from, word.data(), word.size());
  if (!hit) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - in.data());
}

// The last occurrence of `word` that starts before `before` (searching
// backwards from there, not below `floor`).
std::optional<std::size_t> find_back(ByteView in, std::string_view word, std::size_t before, std::size_t floor) {
  if (word.size() > in.size()) return std::nullopt;
  std::size_t p = std::min(before, in.size() - word.size() + 1);
  while (p > floor) {
    --p;
    if (in[p] == static_cast<std::uint8_t>(word[0]) && std::memcmp(in.data() + p, word.data(), word.size()) == 0)
      return p;
  }
  return std::nullopt;
}

// Searches whose answers are reused as the scan moves forward, so that a
// file of many stream keywords cannot make the scan quadratic.
class StreamSkipper {
 public:
  explicit StreamSkipper(ByteView in) : in_(in) {}

  // The first "endstream" starting at `from` or later.
  std::optional<std::size_t> next_endstream(std::size_t from) {
    if (searched_ && from >= searched_from_ && (!endstream_ || *endstream_ >= from)) return endstream_;
    searched_ = true;
    searched_from_ = from;
    endstream_ = find_from(in_, "endstream", from, in_.size());
    return endstream_;
  }

  // The jump target of the /Length fallback for the keyword at p.
  std::optional<std::size_t> length_target(std::size_t p) {
    // The nearest "obj" that ends at or before p.
    auto obj = last_before(obj_memo_, "obj", p);
    if (!obj) return std::nullopt;
    const std::size_t gap_start = *obj + 3;
    if (p < gap_start || p - gap_start < 7) return std::nullopt;
    auto length_key = last_before(length_memo_, "/Length", p);
    if (!length_key || *length_key < gap_start) return std::nullopt;
    const LengthValue& v = length_value(*length_key);
    if (!v.valid || v.check_position >= p) return std::nullopt;
    const std::size_t e = starts_with(in_, p + 6, "\r\n") ? 2 : 1;
    std::size_t target;
    if (__builtin_add_overflow(p + 6 + e, v.value, &target) || target > in_.size()) return std::nullopt;
    return target;
  }

 private:
  struct Memo {
    std::size_t upto = 0;               // searched for ends up to here
    std::optional<std::size_t> result;  // last start found
  };
  struct LengthValue {
    bool valid = false;
    std::size_t value = 0;
    std::size_t check_position = 0;  // the "/" or ">" after the number
  };

  // The last occurrence of `word` ending at or before p.
  std::optional<std::size_t> last_before(Memo& memo, std::string_view word, std::size_t p) {
    if (p < memo.upto) memo = Memo{};
    // Starts up to upto - size were searched before.
    const std::size_t floor = memo.upto >= word.size() ? memo.upto - word.size() : 0;
    if (p + 1 >= word.size()) {
      if (auto hit = find_back(in_, word, p + 1 - word.size(), floor)) memo.result = *hit;
    }
    memo.upto = p + 1;
    return memo.result;
  }

  const LengthValue& length_value(std::size_t key) {
    if (length_key_ == key) return length_cache_;
    length_key_ = key;
    length_cache_ = LengthValue{};
    std::size_t i = key + 7;
    while (i < in_.size() && !is_digit(in_[i])) ++i;
    if (i >= in_.size()) return length_cache_;
    std::size_t value = 0, n = 0;
    while (i < in_.size() && is_digit(in_[i]) && n < 10) {
      value = value * 10 + (in_[i] - '0');
      ++i;
      ++n;
    }
    while (i < in_.size() && (in_[i] == '\t' || in_[i] == '\n' || in_[i] == '\f' || in_[i] == '\r' || in_[i] == ' '))
      ++i;
    if (i < in_.size() && (in_[i] == '/' || in_[i] == '>')) {
      length_cache_.valid = true;
      length_cache_.value = value;
      length_cache_.check_position = i;
    }
    return length_cache_;
  }

  ByteView in_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::optional<std::size_t> endstream_;
  Memo obj_memo_, length_memo_;
  std::optional<std::size_t> length_key_;
  LengthValue length_cache_;
};

struct Marker {
  std::uint32_t position;
  std::uint32_t number;
  std::uint16_t generation;
};

std::vector<Marker> scan_markers(ByteView in) {
  std::vector<Marker> markers;
  StreamSkipper skipper(in);
  bool line_start = true;
  bool reported_high = false;
  std::size_t p = 0;
  while (p < in.size()) {
    const std::uint8_t b = in[p];
    if (b == 's' && starts_with(in, p, "stream") && (p < 3 || !starts_with(in, p - 3, "end")) && p + 6 < in.size() &&
        (in[p + 6] == '\r' || in[p + 6] == '\n')) {
      std::optional<std::size_t> target;
      if (in.size() - (p + 6) >= 9) {
        if (auto end = skipper.next_endstream(p + 6)) target = *end + 9;
      }
      if (!target) target = skipper.length_target(p);
      if (target) {
        if (*target >= in.size()) break;
        p = *target;
        line_start = false;
        continue;
      }
    }
    if (line_start && is_digit(b)) {
      if (auto header = corvane_parse_object_header(in.subspan(p))) {
        if (header->first > kMaxMarkerNumber) {
          if (!reported_high) {
            reported_high = true;
            support::log_warn(kTarget, fmt::format("ignoring object headers numbered above {}", kMaxMarkerNumber));
          }
        } else if (markers.size() >= kMaxMarkers) {
          support::log_warn(kTarget, fmt::format("object marker scan stopped at the {}-marker cap; reconstruction may "
                                                 "be incomplete",
                                                 kMaxMarkers));
          break;
        } else {
          markers.push_back({static_cast<std::uint32_t>(p), header->first, header->second});
        }
      }
    }
    if (b == '\n' || b == '\r') {
      line_start = true;
    } else if (b != '\t' && b != ' ') {
      line_start = false;
    }
    ++p;
  }
  return markers;
}

struct Candidate {
  CorvaneDictionary dict;
  std::size_t position = 0;
  bool valid = false;
};

// Where the object whose marker is at `position` ends at the latest: the
// next marker, or the end of the input. A repair-time parse of that object
// reads no further, so no file can make the rebuild parse to the end of the
// input once per marker.
class ObjectEnds {
 public:
  ObjectEnds(const std::vector<Marker>& markers, std::size_t input_size) : end_(input_size) {
    positions_.reserve(markers.size());
    for (const Marker& m : markers) positions_.push_back(m.position);
  }
  std::size_t after(std::size_t position) const {
    auto next = std::upper_bound(positions_.begin(), positions_.end(), position);
    return next == positions_.end() ? end_ : std::min<std::size_t>(*next, end_);
  }

 private:
  std::vector<std::size_t> positions_;  // ascending: the scan runs forward
  std::size_t end_;
};

class TrailerChooser {
 public:
  TrailerChooser(const CorvaneReader& reader, const CorvaneXrefTable& table, const ObjectEnds& ends,
                 std::uint64_t& parsed_bytes)
      : reader_(reader), table_(table), ends_(ends), parsed_bytes_(parsed_bytes) {}

  // The Root reference when it names an entry of the table (with the same
  // generation).
  std::optional<CorvaneObjectId> root_resolves(const CorvaneDictionary& d) const {
    auto* root = d.find("Root");
    auto* id = root ? root->as_reference() : nullptr;
    if (!id) return std::nullopt;
    auto it = table_.entries.find(id->number);
    if (it == table_.entries.end()) return std::nullopt;
    if (it->second.kind == CorvaneXrefEntry::Kind::InFile && it->second.second != id->generation) return std::nullopt;
    return *id;
  }

  bool catalog_is_valid(CorvaneObjectId root) {
    if (auto it = validity_.find(root); it != validity_.end()) return it->second;
    bool valid = false;
    const CorvaneXrefEntry& entry = table_.entries.at(root.number);
    if (entry.kind == CorvaneXrefEntry::Kind::InFile && entry.first <= reader_.source.size()) {
      CorvaneResolutionSet resolving;
      CorvaneIndirectOptions options;
      options.offset = entry.first;
      options.reader = &reader_;
      options.resolving = &resolving;
      options.boundary_search = true;
      const ByteView object = reader_.source.subspan(entry.first, ends_.after(entry.first) - entry.first);
      parsed_bytes_ += object.size();
      auto parsed = corvane_parse_indirect_object(object, options);
      if (parsed)
        if (auto* d = parsed->second.as_dict()) valid = corvane_dict_has_type(*d, "Catalog") || d->contains("Pages");
    }
    validity_.emplace(root, valid);
    return valid;
  }

 private:
  const CorvaneReader& reader_;
  const CorvaneXrefTable& table_;
  const ObjectEnds& ends_;
  std::uint64_t& parsed_bytes_;
  std::map<CorvaneObjectId, bool> validity_;
};

}  // namespace

std::optional<CorvaneSection> corvane_rebuild_xref(const CorvaneReader& reader, const CorvaneError& chain_error,
                                                   std::uint64_t* repair_bytes) {
  const ByteView in = reader.source;
  const std::vector<Marker> markers = scan_markers(in);
  if (markers.empty()) return std::nullopt;
  std::uint64_t local_bytes = 0;
  std::uint64_t& parsed_bytes = repair_bytes ? *repair_bytes : local_bytes;
  const ObjectEnds ends(markers, in.size());

  CorvaneSection out;
  for (const Marker& m : markers) out.table.entries[m.number] = CorvaneXrefEntry::in_file(m.position, m.generation);
  out.table.size = out.table.entries.rbegin()->first + 1;

  TrailerChooser chooser(reader, out.table, ends, parsed_bytes);
  std::optional<Candidate> candidate;

  // Trailer keywords, newest first.
  std::size_t before = in.size();
  for (std::size_t hits = 0; hits < kMaxTrailerHits; ++hits) {
    auto t = find_back(in, "trailer", before, 0);
    if (!t) break;
    before = *t;
    std::size_t i = *t + 7;
    while (i < in.size() && (in[i] == '\t' || in[i] == '\n' || in[i] == '\f' || in[i] == '\r' || in[i] == ' ')) ++i;
    if (i >= in.size()) continue;
    std::uint64_t budget = kValueBudget;
    parsed_bytes += in.size() - i;
    auto dict = corvane_parse_dictionary(in.subspan(i), budget, kMaxNesting);
    if (!dict) continue;
    auto root = chooser.root_resolves(dict->value);
    if (!root) continue;
    const bool valid = chooser.catalog_is_valid(*root);
    if (!candidate || valid) candidate = Candidate{std::move(dict->value), *t, valid};
    if (valid) break;
  }

  // Cross-reference stream dictionaries.
  for (const auto& [number, entry] : out.table.entries) {
    const std::size_t o = entry.first;
    if (o > in.size()) continue;
    if (candidate && candidate->valid && o <= candidate->position) continue;
    if (in.size() - o < 2) continue;
    auto open = find_from(in, "<<", o, o + 31 + 1);
    if (!open || *open > o + 30) continue;
    if (!find_from(in, "/XRef", *open, *open + 4096)) continue;
    std::uint64_t budget = kValueBudget;
    const std::size_t end = std::max(ends.after(o), *open);
    parsed_bytes += end - *open;
    auto dict = corvane_parse_dictionary(in.subspan(*open, end - *open), budget, kMaxNesting);
    if (!dict) continue;
    auto* type = dict->value.find("Type");
    auto* type_name = type ? type->as_name() : nullptr;
    if (!type_name || type_name->bytes != "XRef") continue;
    auto root = chooser.root_resolves(dict->value);
    if (!root) continue;
    const bool valid = chooser.catalog_is_valid(*root);
    bool take = !candidate;
    if (candidate) take = valid != candidate->valid ? valid : o > candidate->position;
    if (take) candidate = Candidate{std::move(dict->value), o, valid};
  }

  if (!candidate) return std::nullopt;
  if (support::log_enabled()) {
    support::log_warn(kTarget, fmt::format("reconstructed cross-reference table with {} objects by scanning for "
                                           "indirect objects",
                                           out.table.entries.size()));
    support::log_warn(kTarget, fmt::format("cross-reference resolution failed ({}); recovered by scanning for indirect "
                                           "objects",
                                           chain_error.message()));
  }
  out.trailer = std::move(candidate->dict);
  return out;
}

}  // namespace sarnitex::corvane
