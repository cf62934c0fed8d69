#include "render/page_labels_report.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cos/object.hpp"
#include "cos/page_labels.hpp"
#include "support/utf8.hpp"
#include "render/text_trim.hpp"

namespace sarnitex::render {

namespace {

// A problem that ends the reading of the labels.
struct Fatal {
  std::string message;
};

constexpr std::string_view kTooManyEntries = "the number tree has too many entries";
constexpr std::string_view kTooDeep = "the number tree is too deep";
constexpr std::string_view kTooManyPending = "the number tree has too many pending nodes";
constexpr std::string_view kRepeatedNode = "the number tree repeats a node or contains a cycle";
constexpr std::string_view kBadReference = "a number tree reference is missing or cyclic";

// The dictionary of a value: a dictionary or a stream's.
const CorvaneDictionary* dict_value(const CorvaneObject& value) {
  if (const CorvaneDictionary* d = value.as_dict()) return d;
  if (const corvane::CorvaneStream* s = value.as_stream()) return &s->dict;
  return nullptr;
}

// The value with its references followed; a failure is fatal inside the tree.
std::expected<const CorvaneObject*, Fatal> resolve_in_tree(const DocSource& source, const CorvaneObject& value) {
  auto target = source.dereference(value);
  if (!target) return std::unexpected(Fatal{std::string(kBadReference)});
  return target->object;
}

// The entry with its references followed; nullptr when absent or unresolvable.
const CorvaneObject* entry(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  const CorvaneObject* value = dict.find(key);
  if (!value) return nullptr;
  auto target = source.dereference(*value);
  return target ? target->object : nullptr;
}

struct LabelRange {
  std::string prefix;
  std::int64_t start = 1;
  std::optional<std::string> style;
};

using RangeMap = std::map<std::uint64_t, const CorvaneDictionary*>;

// The walk of the number tree into the range map.
std::expected<void, Fatal> walk_tree(const DocSource& source, const CorvaneDictionary& root, RangeMap& ranges,
                                     std::vector<std::string>& notes) {
  std::vector<std::pair<const CorvaneDictionary*, std::uint32_t>> stack{{&root, 0}};
  std::unordered_set<const CorvaneDictionary*> visited;
  std::uint64_t budget = kMaxLabelTreeEntries;
  auto fatal = [](std::string_view m) { return std::unexpected(Fatal{std::string(m)}); };
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (budget == 0) return fatal(kTooManyEntries);
    if (depth > kMaxLabelTreeDepth) return fatal(kTooDeep);
    if (!visited.insert(node).second) return fatal(kRepeatedNode);
    budget -= 1;

    if (const CorvaneObject* nums_entry = node->find("Nums")) {
      auto nums = resolve_in_tree(source, *nums_entry);
      if (!nums) return std::unexpected(std::move(nums.error()));
      if (const CorvaneArray* array = (*nums)->as_array()) {
        const std::uint64_t pairs = array->size() - array->size() / 2;
        if (budget < pairs) return fatal(kTooManyEntries);
        budget -= pairs;
        for (std::size_t i = 0; i + 1 < array->size(); i += 2) {
          auto key = resolve_in_tree(source, (*array)[i]);
          if (!key) return std::unexpected(std::move(key.error()));
          const std::int64_t* number = (*key)->as_integer();
          if (!number) continue;
          auto value = resolve_in_tree(source, (*array)[i + 1]);
          if (!value) return std::unexpected(std::move(value.error()));
          const CorvaneDictionary* range = dict_value(**value);
          if (!range || *number < 0) continue;
          const auto first = static_cast<std::uint64_t>(*number);
          auto [at, inserted] = ranges.emplace(first, range);
          if (!inserted) {
            at->second = range;
            notes.push_back(fmt::format("a range starts on page {} twice; the later one is used", first + 1));
          }
        }
      }
    }

    if (const CorvaneObject* kids_entry = node->find("Kids")) {
      auto kids = resolve_in_tree(source, *kids_entry);
      if (!kids) return std::unexpected(std::move(kids.error()));
      if (const CorvaneArray* array = (*kids)->as_array()) {
        const std::uint64_t n = array->size();
        if (budget < n) return fatal(kTooManyEntries);
        budget -= n;
        const std::uint64_t room = stack.size() > kMaxLabelPendingNodes ? 0 : kMaxLabelPendingNodes - stack.size();
        if (n > room) return fatal(kTooManyPending);
        if (depth == kMaxLabelTreeDepth && n != 0) return fatal(kTooDeep);
        for (const CorvaneObject& kid : *array) {
          auto resolved = resolve_in_tree(source, kid);
          if (!resolved) return std::unexpected(std::move(resolved.error()));
          if (const CorvaneDictionary* d = dict_value(**resolved)) stack.emplace_back(d, depth + 1);
        }
      }
    }
  }
  return {};
}

// The range dictionaries read into prefix, start and style.
std::expected<std::map<std::uint64_t, LabelRange>, Fatal> read_ranges(const DocSource& source, const RangeMap& ranges) {
  std::map<std::uint64_t, LabelRange> out;
  std::uint64_t prefix_total = 0;
  for (const auto& [first, dict] : ranges) {
    LabelRange range;
    if (const CorvaneObject* st = entry(source, *dict, "St")) {
      if (const std::int64_t* v = st->as_integer()) range.start = *v < 1 ? 1 : *v;
    }
    if (const CorvaneObject* p = entry(source, *dict, "P")) {
      std::optional<std::string> text;
      if (const corvane::CorvaneString* s = p->as_string()) {
        if (s->bytes.size() > kMaxRawLabelPrefix) return std::unexpected(Fatal{"a raw prefix exceeds 2050 bytes"});
        text = cos::decode_text_string(std::string_view(s->bytes));
      } else if (const corvane::CorvaneName* n = p->as_name()) {
        if (n->bytes.size() > kMaxRawLabelPrefix) return std::unexpected(Fatal{"a raw prefix exceeds 2050 bytes"});
        text = support::utf8_lossy(n->bytes);
      }
      if (text) {
        range.prefix = std::string(trim_nul(*text));
        if (range.prefix.size() > kMaxLabelPrefix)
          return std::unexpected(Fatal{"a decoded prefix exceeds 1024 UTF-8 bytes"});
      }
    }
    prefix_total += range.prefix.size();
    if (prefix_total > kMaxLabelPrefixTotal) return std::unexpected(Fatal{"decoded prefixes exceed 4 MiB in total"});
    if (const CorvaneObject* s = entry(source, *dict, "S")) {
      if (const corvane::CorvaneName* n = s->as_name()) range.style = n->bytes;
    }
    out.emplace(first, std::move(range));
  }
  return out;
}

void to_upper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::expected<std::vector<std::pair<std::size_t, std::string>>, Fatal> compute_labels(
    const std::map<std::uint64_t, LabelRange>& ranges, std::size_t page_count, std::vector<std::string>& notes) {
  std::vector<std::pair<std::size_t, std::string>> labels;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < page_count; ++i) {
    auto after = ranges.upper_bound(i);
    if (after == ranges.begin()) continue;
    const auto& [first, range] = *std::prev(after);
    std::string number;
    const std::uint64_t budget = kMaxLabelLength - range.prefix.size();
    if (range.style && range.style->size() == 1) {
      std::uint64_t n = 0;
      if (__builtin_add_overflow(static_cast<std::uint64_t>(i) - first, static_cast<std::uint64_t>(range.start), &n))
        return std::unexpected(Fatal{"a page number overflows"});
      std::optional<std::string> formatted;
      switch ((*range.style)[0]) {
        case 'D': formatted = std::to_string(n); break;
        case 'r': formatted = cos::roman_numeral(n, budget); break;
        case 'R':
          formatted = cos::roman_numeral(n, budget);
          if (formatted) to_upper(*formatted);
          break;
        case 'a': formatted = cos::letter_label(n, budget); break;
        case 'A':
          formatted = cos::letter_label(n, budget);
          if (formatted) to_upper(*formatted);
          break;
        default: formatted = std::string(); break;
      }
      if (!formatted || formatted->size() > budget) {
        std::string note = fmt::format(
            "labels from page {} exceed {} UTF-8 bytes; those pages show their physical page numbers", first + 1,
            kMaxLabelLength);
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
        continue;
      }
      number = std::move(*formatted);
    }
    std::string label = range.prefix + number;
    if (label.empty()) continue;
    total += label.size();
    if (total > kMaxLabelTotal) return std::unexpected(Fatal{"custom labels exceed 4 MiB in total"});
    labels.emplace_back(i, std::move(label));
  }
  return labels;
}

}  // namespace

void apply_page_labels(const DocSource& source, const CorvaneDictionary& catalog, std::span<PageView> pages,
                       std::vector<std::string>& warnings) {
  const CorvaneObject* root_value = entry(source, catalog, "PageLabels");
  const CorvaneDictionary* root = root_value ? dict_value(*root_value) : nullptr;
  if (!root) return;

  std::vector<std::string> notes;
  auto labels = [&]() -> std::expected<std::vector<std::pair<std::size_t, std::string>>, Fatal> {
    RangeMap ranges;
    if (auto walked = walk_tree(source, *root, ranges, notes); !walked) return std::unexpected(walked.error());
    auto read = read_ranges(source, ranges);
    if (!read) return std::unexpected(read.error());
    return compute_labels(*read, pages.size(), notes);
  }();
  if (!labels) {
    warnings.push_back(fmt::format("Page labels were skipped: {}; using physical page numbers.", labels.error().message));
    return;
  }
  for (auto& [i, label] : *labels) pages[i].label = std::move(label);
  for (const std::string& note : notes) warnings.push_back(fmt::format("Page labels: {}.", note));
}

}  // namespace sarnitex::render
