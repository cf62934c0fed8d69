#include "organize/page_labels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "cos/page_labels.hpp"
#include "organize/import.hpp"
#include "support/numeric.hpp"

namespace sarnitex::organize {
namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

OrganizeError refusal(const char* reason) {
  return OrganizeError::invalid(std::string("Page labels could not be processed: ") + reason);
}

constexpr const char* kTooManyEntries = "the number tree has too many entries";
constexpr const char* kTooDeep = "the number tree is too deep";
constexpr const char* kCycle = "the number tree repeats a node or contains a cycle";
constexpr const char* kChain = "a number tree reference is cyclic or too deeply nested";
constexpr const char* kRawPrefix = "a raw prefix exceeds 2050 bytes";
constexpr const char* kDecodedPrefix = "a decoded prefix exceeds 1024 UTF-8 bytes";
constexpr const char* kPrefixTotal = "decoded prefixes exceed 4 MiB in total";
constexpr const char* kFirstNumberRange = "a first number exceeds the supported integer range";
constexpr const char* kPageTooLarge = "a page number is too large";
constexpr const char* kPageOverflow = "a page number overflows";
constexpr const char* kPrefixTooLong = "a prefix exceeds 1024 UTF-8 bytes";
constexpr const char* kLabelTooLong = "a label exceeds 1024 UTF-8 bytes";
constexpr const char* kInvalidIntegers = "range starts and first numbers must be valid positive PDF integers";
constexpr const char* kStartsNotUnique = "range start pages must be unique";

// An integer, or a finite real without fraction cut to a 64-bit integer.
std::optional<std::int64_t> integral_key(const cos::Object& o) {
  if (const auto i = o.as_integer()) return i;
  if (const auto* r = std::get_if<double>(&o.value()); r && std::isfinite(*r) && std::trunc(*r) == *r)
    return cos::integral_value(o);
  return std::nullopt;
}

class LabelReader {
 public:
  explicit LabelReader(const cos::Document& document) : document_(document) {}

  Result<void> visit(const cos::Object& value, std::uint32_t depth) {
    if (entries_ == 0) return std::unexpected(refusal(kTooManyEntries));
    --entries_;
    if (depth > kMaxLabelTreeDepth) return std::unexpected(refusal(kTooDeep));
    cos::SharedObject node;
    if (const auto id = value.as_reference()) {
      if (!visited_.insert(*id).second) return std::unexpected(refusal(kCycle));
      auto followed = follow(value);
      if (!followed) return std::unexpected(followed.error());
      node = std::move(*followed);
    } else {
      node = cos::make_shared_object(value.clone());
    }
    const cos::Dictionary* d = node->dictionary_or_stream_dictionary();
    if (!d) return {};
    if (const cos::Object* nums = d->get("Nums")) {
      auto resolved = follow(*nums);
      if (!resolved) return std::unexpected(resolved.error());
      if (const cos::Array* a = (*resolved)->as_array()) {
        const std::uint64_t cost = (static_cast<std::uint64_t>(a->size()) + 1) / 2;
        if (entries_ < cost) return std::unexpected(refusal(kTooManyEntries));
        entries_ -= cost;
        for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
          const std::optional<std::int64_t> key = integral_key((*a)[i]);
          if (!key || *key < 0) continue;
          auto label = follow((*a)[i + 1]);
          if (!label) return std::unexpected(label.error());
          if (auto r = read_label(**label, static_cast<std::uint64_t>(*key)); !r) return r;
        }
      }
    }
    if (const cos::Object* kids = d->get("Kids")) {
      auto resolved = follow(*kids);
      if (!resolved) return std::unexpected(resolved.error());
      if (const cos::Array* a = (*resolved)->as_array()) {
        if (entries_ < a->size()) return std::unexpected(refusal(kTooManyEntries));
        entries_ -= a->size();
        if (!a->empty() && depth == kMaxLabelTreeDepth) return std::unexpected(refusal(kTooDeep));
        for (const cos::Object& kid : *a)
          if (auto r = visit(kid, depth + 1); !r) return r;
      }
    }
    return {};
  }

  std::vector<PageLabelRange> ranges;

 private:
  // The value itself, or the object at the end of its chain of references.
  Result<cos::SharedObject> follow(const cos::Object& value) {
    if (!value.as_reference()) return cos::make_shared_object(value.clone());
    IdSet chain;
    cos::SharedObject current = cos::make_shared_object(value.clone());
    while (const auto id = current->as_reference()) {
      if (chain.size() >= kMaxLabelReferenceChain || !chain.insert(*id).second)
        return std::unexpected(refusal(kChain));
      current = document_.object_or_null(id->number, id->generation);
    }
    return current;
  }

  Result<void> read_label(const cos::Object& value, std::uint64_t start) {
    const cos::Dictionary* d = value.dictionary_or_stream_dictionary();
    if (!d) return {};
    PageLabelRange range;
    range.start_page = start;
    if (const cos::Object* p = d->get("P")) {
      auto resolved = follow(*p);
      if (!resolved) return std::unexpected(resolved.error());
      if (const cos::String* s = (*resolved)->as_string()) {
        if (s->bytes.size() > kMaxRawPrefix) return std::unexpected(refusal(kRawPrefix));
        range.prefix = cos::decode_text_string(std::string_view(s->bytes));
        if (range.prefix.size() > kMaxLabelBytes) return std::unexpected(refusal(kDecodedPrefix));
        if (range.prefix.size() > prefix_budget_) return std::unexpected(refusal(kPrefixTotal));
        prefix_budget_ -= range.prefix.size();
      }
    }
    range.style = LabelStyle::None;
    if (const cos::Object* s = d->get("S")) {
      cos::SharedObject resolved = document_.resolve(*s);
      if (const cos::Name* n = resolved->as_name(); n && n->bytes.size() == 1) {
        switch (n->bytes[0]) {
          case 'D': range.style = LabelStyle::Decimal; break;
          case 'R': range.style = LabelStyle::UpperRoman; break;
          case 'r': range.style = LabelStyle::LowerRoman; break;
          case 'A': range.style = LabelStyle::UpperAlpha; break;
          case 'a': range.style = LabelStyle::LowerAlpha; break;
          default: break;
        }
      }
    }
    std::int64_t first = 1;
    if (const cos::Object* st = d->get("St")) {
      cos::SharedObject resolved = document_.resolve(*st);
      if (const auto v = integral_key(*resolved); v && *v >= 2) first = *v;
    }
    if (static_cast<std::uint64_t>(first) > kU32Max) {
      if (range.style != LabelStyle::None) return std::unexpected(refusal(kFirstNumberRange));
      first = static_cast<std::int64_t>(kU32Max);
    }
    range.first_number = static_cast<std::uint32_t>(first);
    ranges.push_back(std::move(range));
    return {};
  }

  const cos::Document& document_;
  std::uint64_t entries_ = kLabelEntryBudget;
  std::uint64_t prefix_budget_ = kLabelPrefixBudget;
  IdSet visited_;
};

std::uint64_t decimal_digits(std::uint64_t n) {
  std::uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

constexpr std::array<std::uint64_t, 10> kRomanDigitLength = {0, 1, 2, 3, 2, 1, 2, 3, 4, 2};

std::uint64_t roman_length(std::uint64_t n) {
  return n / 1000 + kRomanDigitLength[(n / 100) % 10] + kRomanDigitLength[(n / 10) % 10] + kRomanDigitLength[n % 10];
}

// The longest roman numeral of the numbers first..largest, without looking
// at every number of a long range.
std::uint64_t longest_roman(std::uint64_t first, std::uint64_t largest) {
  std::uint64_t best = 0;
  const std::uint64_t low_thousand = first / 1000, high_thousand = largest / 1000;
  if (low_thousand == high_thousand) {
    for (std::uint64_t n = first; n <= largest; ++n) best = std::max(best, roman_length(n));
    return best;
  }
  for (std::uint64_t n = first; n < (low_thousand + 1) * 1000; ++n) best = std::max(best, roman_length(n));
  for (std::uint64_t n = high_thousand * 1000; n <= largest; ++n) best = std::max(best, roman_length(n));
  if (high_thousand > low_thousand + 1) best = std::max(best, high_thousand - 1 + 12);
  return best;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

const char* style_name(LabelStyle style) {
  switch (style) {
    case LabelStyle::Decimal: return "D";
    case LabelStyle::UpperRoman: return "R";
    case LabelStyle::LowerRoman: return "r";
    case LabelStyle::UpperAlpha: return "A";
    case LabelStyle::LowerAlpha: return "a";
    case LabelStyle::None: return nullptr;
  }
  return nullptr;
}

}  // namespace

PageLabelRange default_label_range() { return PageLabelRange{}; }

std::optional<LabelStyle> label_style_from_code(std::uint64_t code) {
  if (code > 5) return std::nullopt;
  return static_cast<LabelStyle>(code);
}

Result<std::vector<PageLabelRange>> read_page_labels(const cos::Document& document) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return std::vector<PageLabelRange>{};
  cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  if (!c) return std::vector<PageLabelRange>{};
  const cos::Object* labels = c->get("PageLabels");
  if (!labels) return std::vector<PageLabelRange>{};
  LabelReader reader(document);
  if (auto r = reader.visit(*labels, 0); !r) return std::unexpected(r.error());
  std::vector<PageLabelRange> ranges = std::move(reader.ranges);
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const PageLabelRange& a, const PageLabelRange& b) { return a.start_page < b.start_page; });
  // Of several ranges on one start page the one met last stays.
  std::vector<PageLabelRange> out;
  out.reserve(ranges.size());
  for (PageLabelRange& r : ranges) {
    if (!out.empty() && out.back().start_page == r.start_page) out.back() = std::move(r);
    else out.push_back(std::move(r));
  }
  return out;
}

Result<std::uint32_t> label_number_at(const PageLabelRange& range, std::uint64_t page) {
  if (range.style == LabelStyle::None) return range.first_number;
  if (page < range.start_page || page - range.start_page > kU32Max) return std::unexpected(refusal(kPageTooLarge));
  const std::uint64_t sum = std::uint64_t{range.first_number} + (page - range.start_page);
  if (sum > kU32Max) return std::unexpected(refusal(kPageOverflow));
  return static_cast<std::uint32_t>(sum);
}

Result<std::string> label_text_at(const PageLabelRange& range, std::uint64_t page) {
  if (range.prefix.size() > kMaxLabelBytes) return std::unexpected(refusal(kPrefixTooLong));
  if (range.style == LabelStyle::None) return range.prefix;
  auto number = label_number_at(range, page);
  if (!number) return std::unexpected(number.error());
  const std::uint64_t room = kMaxLabelBytes - range.prefix.size();
  std::optional<std::string> numeral;
  switch (range.style) {
    case LabelStyle::Decimal:
      if (decimal_digits(*number) <= room) numeral = std::to_string(*number);
      break;
    case LabelStyle::LowerRoman:
    case LabelStyle::UpperRoman:
      numeral = cos::roman_numeral(*number, room);
      if (numeral && range.style == LabelStyle::UpperRoman) numeral = upper(std::move(*numeral));
      break;
    case LabelStyle::LowerAlpha:
    case LabelStyle::UpperAlpha:
      numeral = cos::letter_label(*number, room);
      if (numeral && range.style == LabelStyle::UpperAlpha) numeral = upper(std::move(*numeral));
      break;
    case LabelStyle::None:
      break;
  }
  if (!numeral) return std::unexpected(refusal(kLabelTooLong));
  return range.prefix + *numeral;
}

PageLabelRange range_for_page(const std::vector<PageLabelRange>& ranges, std::uint64_t page) {
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
    if (it->start_page <= page) return *it;
  return default_label_range();
}

Result<void> check_label_ranges(const std::vector<PageLabelRange>& ranges, std::uint64_t page_count) {
  if (ranges.empty() || page_count == 0) return {};
  const std::uint64_t last_page = page_count - 1;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const PageLabelRange& r = ranges[i];
    if (r.start_page > last_page || r.style == LabelStyle::None) continue;
    std::uint64_t end = last_page;
    if (i + 1 < ranges.size() && ranges[i + 1].start_page > r.start_page)
      end = std::min(end, ranges[i + 1].start_page - 1);
    else if (i + 1 < ranges.size())
      end = r.start_page;
    const std::uint64_t largest = support::saturating_add<std::uint64_t>(r.first_number, end - r.start_page);
    if (r.prefix.size() > kMaxLabelBytes) return std::unexpected(refusal(kPrefixTooLong));
    const std::uint64_t clamped = std::min(largest, kU32Max);
    std::uint64_t longest = 0;
    switch (r.style) {
      case LabelStyle::Decimal: longest = decimal_digits(clamped); break;
      case LabelStyle::LowerAlpha:
      case LabelStyle::UpperAlpha: longest = (std::max<std::uint64_t>(clamped, 1) - 1) / 26 + 1; break;
      case LabelStyle::LowerRoman:
      case LabelStyle::UpperRoman: longest = longest_roman(std::min<std::uint64_t>(r.first_number, clamped), clamped); break;
      case LabelStyle::None: break;
    }
    if (kMaxLabelBytes - r.prefix.size() < longest) return std::unexpected(refusal(kLabelTooLong));
    if (largest > kU32Max) return std::unexpected(refusal(kPageOverflow));
  }
  return {};
}

bool range_labels_fit(const PageLabelRange& range, std::uint64_t limit) {
  return label_text_at(range, range.start_page).has_value() && check_label_ranges({range}, limit).has_value();
}

Result<void> push_label_range(std::vector<PageLabelRange>& list, std::uint64_t& budget, PageLabelRange range) {
  if (!list.empty()) {
    const PageLabelRange& last = list.back();
    bool redundant = false;
    if (last.style == range.style && last.prefix == range.prefix) {
      if (range.style == LabelStyle::None) {
        redundant = last.first_number == range.first_number;
      } else if (range.start_page >= last.start_page) {
        const std::uint64_t distance = range.start_page - last.start_page;
        if (distance <= kU32Max) {
          const std::uint64_t continued = std::uint64_t{last.first_number} + distance;
          redundant = continued <= kU32Max && continued == range.first_number;
        }
      }
    }
    if (redundant) return {};
  }
  if (list.size() > kMaxWrittenLabelRanges - 1) return std::unexpected(refusal(kTooManyEntries));
  if (range.prefix.size() > budget) return std::unexpected(refusal(kPrefixTotal));
  budget -= range.prefix.size();
  list.push_back(std::move(range));
  return {};
}

Result<void> set_page_labels(cos::Document& document, std::uint64_t first, std::uint64_t last, LabelStyle style,
                             const std::string& prefix, std::uint32_t first_number) {
  if (prefix.size() > kMaxLabelBytes) return std::unexpected(refusal(kPrefixTooLong));
  auto count = page_count(document);
  if (!count) return std::unexpected(count.error());
  if (last >= *count) return std::unexpected(OrganizeError::page_not_found(last));
  if (first > last) return std::unexpected(OrganizeError::page_not_found(first));
  auto current = read_page_labels(document);
  if (!current) return std::unexpected(current.error());
  if (current->empty() || current->front().start_page != 0) current->insert(current->begin(), default_label_range());

  std::vector<PageLabelRange> wanted;
  for (const PageLabelRange& r : *current)
    if (r.start_page < first) wanted.push_back(r);
  wanted.push_back(PageLabelRange{prefix, first, first_number == 0 ? 1u : first_number, style});
  const std::uint64_t after = last + 1;
  if (after < *count) {
    PageLabelRange before = range_for_page(*current, after);
    auto number = label_number_at(before, after);
    if (!number) return std::unexpected(number.error());
    wanted.push_back(PageLabelRange{before.prefix, after, *number, before.style});
  }
  for (const PageLabelRange& r : *current)
    if (r.start_page > after) wanted.push_back(r);

  std::vector<PageLabelRange> list;
  std::uint64_t budget = kLabelPrefixBudget;
  for (PageLabelRange& r : wanted)
    if (auto p = push_label_range(list, budget, std::move(r)); !p) return p;
  if (list.size() == 1 && list.front() == default_label_range()) list.clear();
  return write_page_labels(document, list);
}

Result<void> update_dictionary_object(cos::Document& document, cos::ObjectId id,
                                      const std::function<void(cos::Dictionary&)>& change) {
  auto copy = editable_copy(document, id);
  if (!copy) return std::unexpected(copy.error());
  change(*dictionary_of(*copy));
  return replace_object(document, id, std::move(*copy));
}

Result<void> write_page_labels(cos::Document& document, const std::vector<PageLabelRange>& ranges) {
  if (auto root = page_tree_root(document); !root) return std::unexpected(root.error());
  const std::optional<cos::ObjectId> catalog = cos::trailer_root(document.trailer);
  if (!catalog) return std::unexpected(OrganizeError::no_page_tree());
  if (ranges.empty()) {
    auto copy = editable_copy(document, *catalog);
    if (!copy) return std::unexpected(copy.error());
    // A catalog without labels is left untouched.
    if (!dictionary_of(*copy)->remove("PageLabels")) return {};
    return replace_object(document, *catalog, std::move(*copy));
  }
  if (ranges.size() >= kLabelEntryBudget) return std::unexpected(refusal(kTooManyEntries));
  std::uint64_t prefixes = 0;
  for (const PageLabelRange& r : ranges) {
    if (r.first_number == 0 || r.start_page > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(refusal(kInvalidIntegers));
    if (auto t = label_text_at(r, r.start_page); !t) return std::unexpected(t.error());
    prefixes += r.prefix.size();
    if (prefixes > kLabelPrefixBudget) return std::unexpected(refusal(kPrefixTotal));
  }
  std::vector<PageLabelRange> sorted = ranges;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PageLabelRange& a, const PageLabelRange& b) { return a.start_page < b.start_page; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].start_page == sorted[i - 1].start_page) return std::unexpected(refusal(kStartsNotUnique));
  auto count = page_count(document);
  if (!count) return std::unexpected(count.error());
  if (auto c = check_label_ranges(sorted, *count); !c) return c;

  cos::Array nums;
  nums.reserve(sorted.size() * 2);
  for (const PageLabelRange& r : sorted) {
    cos::Dictionary label;
    if (const char* s = style_name(r.style)) label.set("S", cos::Object::name(s));
    if (!r.prefix.empty()) label.set("P", cos::Object::text_string(r.prefix));
    if (r.first_number != 1) label.set("St", cos::Object(static_cast<std::int64_t>(r.first_number)));
    const std::uint32_t n = document.add_object(cos::Object(std::move(label)));
    nums.emplace_back(static_cast<std::int64_t>(r.start_page));
    nums.emplace_back(cos::ObjectId{n, 0});
  }
  cos::Dictionary tree;
  tree.set("Nums", std::move(nums));
  const std::uint32_t tree_number = document.add_object(cos::Object(std::move(tree)));
  return update_dictionary_object(document, *catalog,
                                  [&](cos::Dictionary& d) { d.set("PageLabels", cos::Object(cos::ObjectId{tree_number, 0})); });
}

}  // namespace sarnitex::organize
