#include "corvane/object_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "corvane/decode.hpp"
#include "corvane/parser.hpp"
#include "support/log.hpp"
#include "support/numeric.hpp"
#include "support/thread_pool.hpp"

namespace sarnitex::corvane {
namespace {

constexpr std::string_view kTarget = "corvane::object_stream";
// Smaller streams are parsed on the calling thread: starting workers costs
// more than the parse.
constexpr std::size_t kParallelMembers = 64;
constexpr std::size_t kParallelBytes = 1 << 20;

void warn(std::string_view message) { support::log_warn(kTarget, message); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one character of valid UTF-8 at i.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  n = std::min(n, s.size() - i);
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

std::optional<std::uint32_t> token_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '+') ++i;
  if (i == t.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, static_cast<std::uint32_t>(t[i] - '0'), &value))
      return std::nullopt;
  }
  return value;
}

// Takes up to `want` units from the budget (compare and swap).
std::uint64_t reserve(CorvaneObjectBudget& budget, std::uint64_t want) {
  std::uint64_t current = budget.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t take = std::min(want, current);
    if (take == 0) return 0;
    if (budget.compare_exchange_weak(current, current - take, std::memory_order_acq_rel)) return take;
  }
}

bool ascii_space(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

}  // namespace

std::vector<std::optional<std::uint32_t>> corvane_object_stream_header_numbers(std::string_view header) {
  std::vector<std::optional<std::uint32_t>> tokens;
  std::size_t i = 0;
  std::size_t token_start = 0;
  bool in_token = false;
  while (i < header.size() && tokens.size() < kMaxHeaderTokens) {
    const std::size_t at = i;
    const char32_t c = next_char(header, i);
    if (is_white_space(c)) {
      if (in_token) tokens.push_back(token_number(header.substr(token_start, at - token_start)));
      in_token = false;
    } else if (!in_token) {
      in_token = true;
      token_start = at;
    }
  }
  if (in_token && tokens.size() < kMaxHeaderTokens) tokens.push_back(token_number(header.substr(token_start)));
  return tokens;
}

std::optional<CorvaneObject> corvane_parse_object_stream_member(const CorvaneObjectStreamMember& member,
                                                                ByteView content, CorvaneObjectBudget& budget,
                                                                std::atomic<bool>& spent,
                                                                CorvaneMemberOutcomes* precomputed) {
  const std::size_t length = member.end - member.start;
  const std::uint64_t full = std::min<std::uint64_t>(length, kMemberBudgetCap);
  const std::uint64_t units = reserve(budget, full);
  if (units == 0) {
    spent.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  std::optional<CorvaneObject> value;
  std::uint64_t left = 0;
  bool exhausted = false;
  auto known = precomputed ? precomputed->find(member.start) : CorvaneMemberOutcomes::iterator{};
  if (precomputed && known != precomputed->end() && units == full) {
    // Parsed ahead with this very reservation: the same outcome.
    value = std::move(known->second.value);
    left = units - known->second.used;
    exhausted = known->second.exhausted;
    precomputed->erase(known);
  } else {
    left = units;
    auto parsed = corvane_parse_nested_object(content.subspan(member.start, length), left, kMaxNesting);
    if (parsed) value = std::move(parsed->value);
    exhausted = !parsed && left == 0;
  }
  if (left > 0) budget.fetch_add(left, std::memory_order_acq_rel);
  if (!value && exhausted)
    warn(fmt::format("object stream: member {} exceeds the object budget and was skipped", member.number));
  return value;
}

CorvaneObjectStream corvane_collect_object_stream_members(const std::vector<CorvaneObjectStreamMember>& members,
                                                          ByteView content, CorvaneObjectBudget& budget,
                                                          std::atomic<bool>& spent, CorvaneMemberOutcomes* precomputed) {
  CorvaneObjectStream out;
  for (const auto& m : members) {
    if (auto value = corvane_parse_object_stream_member(m, content, budget, spent, precomputed))
      out.insert_or_assign(CorvaneObjectId{m.number, 0}, std::move(*value));
  }
  return out;
}

std::expected<Bytes, CorvaneError> corvane_object_stream_content(const CorvaneStream& stream,
                                                                 std::optional<std::size_t> limit) {
  return limit ? corvane_decompressed_content_limited(stream, *limit) : corvane_decompressed_content(stream);
}

std::expected<Bytes, CorvaneError> corvane_object_stream_content(const CorvaneStream& stream,
                                                                 std::optional<std::size_t> limit,
                                                                 CorvaneByteBudget* budget) {
  if (!budget) return corvane_object_stream_content(stream, limit);
  return corvane_decode_stream(stream, {.limit = limit, .budget = budget});
}

namespace {

struct HeaderPair {
  std::uint32_t number;
  std::size_t start;
  std::size_t end;
};

// First, the header and N, then the pairs that own their starts with their
// ends. `quiet` parses ahead of time: nothing is logged.
std::expected<std::vector<HeaderPair>, CorvaneError> member_pairs(const CorvaneDictionary& dict, ByteView content,
                                                                  bool quiet) {
  auto first_entry = corvane_dict_get(dict, "First");
  if (!first_entry) return std::unexpected(first_entry.error());
  auto* first_value = (*first_entry)->as_integer();
  if (!first_value) return std::unexpected(CorvaneError::object_type("Integer", (*first_entry)->type_name()));
  if (*first_value < 0) return std::unexpected(CorvaneError::numeric_too_small());
  if (static_cast<std::uint64_t>(*first_value) > content.size())
    return std::unexpected(CorvaneError::invalid_offset(static_cast<std::uint64_t>(*first_value)));
  const auto first = static_cast<std::size_t>(*first_value);

  const std::string_view header = support::as_chars(content.first(first));
  if (std::string problem = corvane_utf8_error_description(header); !problem.empty())
    return std::unexpected(CorvaneError::invalid_object_stream(std::move(problem)));
  const auto tokens = corvane_object_stream_header_numbers(header);

  auto n_entry = corvane_dict_get(dict, "N");
  if (!n_entry) return std::unexpected(n_entry.error());
  auto* n = (*n_entry)->as_integer();
  if (!n) return std::unexpected(CorvaneError::object_type("Integer", (*n_entry)->type_name()));
  if (!quiet) {
    std::int64_t twice;
    if (*n < 0 || __builtin_mul_overflow(*n, std::int64_t{2}, &twice) ||
        static_cast<std::uint64_t>(twice) != tokens.size())
      warn("object stream: the object stream dictionary specifies a wrong number of objects");
    if (*n > kMaxDeclaredMembers)
      warn(fmt::format("object stream: /N {} exceeds {}; later members are ignored", *n, kMaxDeclaredMembers));
  }

  // Pairs of numbers; the first pair naming a start owns it.
  std::vector<HeaderPair> pairs;
  std::set<std::size_t> owned;
  for (std::size_t k = 0; k + 1 < tokens.size(); k += 2) {
    if (!tokens[k] || !tokens[k + 1]) continue;
    const std::uint64_t start = std::uint64_t{first} + *tokens[k + 1];
    if (start >= content.size()) {
      if (!quiet) warn("out-of-bounds offset in object stream");
      continue;
    }
    if (!owned.insert(static_cast<std::size_t>(start)).second) {
      if (!quiet) warn("duplicate offset in object stream");
      continue;
    }
    pairs.push_back({*tokens[k], static_cast<std::size_t>(start), 0});
  }
  for (HeaderPair& p : pairs) {
    auto next = owned.upper_bound(p.start);
    p.end = next == owned.end() ? content.size() : *next;
  }
  return pairs;
}

bool only_white_space(ByteView bytes) { return std::all_of(bytes.begin(), bytes.end(), ascii_space); }

}  // namespace

CorvaneMemberOutcomes corvane_preparse_object_stream(const CorvaneDictionary& dict, ByteView content,
                                                     CorvaneObjectBudget& allowance) {
  CorvaneMemberOutcomes out;
  if (content.empty()) return out;
  auto pairs = member_pairs(dict, content, true);
  if (!pairs) return out;
  for (const HeaderPair& p : *pairs) {
    const auto bytes = content.subspan(p.start, p.end - p.start);
    if (only_white_space(bytes) || out.contains(p.start)) continue;
    const std::uint64_t full = std::min<std::uint64_t>(bytes.size(), kMemberBudgetCap);
    const std::uint64_t allowed = reserve(allowance, full);
    if (allowed < full) {
      allowance.fetch_add(allowed, std::memory_order_acq_rel);
      break;
    }
    std::uint64_t left = full;
    auto parsed = corvane_parse_nested_object(bytes, left, kMaxNesting);
    allowance.fetch_add(left, std::memory_order_acq_rel);
    CorvaneMemberOutcome outcome;
    if (parsed) outcome.value = std::move(parsed->value);
    outcome.used = full - left;
    outcome.exhausted = !parsed && left == 0;
    out.emplace(p.start, std::move(outcome));
  }
  return out;
}

std::expected<CorvaneObjectStream, CorvaneError> corvane_expand_object_stream(const CorvaneDictionary& dict,
                                                                              ByteView content,
                                                                              CorvaneObjectBudget& budget,
                                                                              const CorvaneMemberSelection& select,
                                                                              unsigned workers,
                                                                              CorvaneMemberOutcomes* precomputed) {
  if (content.empty()) return CorvaneObjectStream{};
  auto pairs = member_pairs(dict, content, false);
  if (!pairs) return std::unexpected(pairs.error());

  std::vector<CorvaneObjectStreamMember> members;
  for (const HeaderPair& p : *pairs) {
    if (!select(p.number)) continue;
    if (only_white_space(content.subspan(p.start, p.end - p.start))) {
      warn("only whitespace after offset in object stream");
      continue;
    }
    members.push_back({p.start, p.number, p.end});
  }

  std::uint64_t estimate = 0;
  for (const auto& m : members)
    estimate = support::saturating_add<std::uint64_t>(estimate, std::min<std::uint64_t>(m.end - m.start, kMemberBudgetCap));
  const std::uint64_t reserved = reserve(budget, estimate);

  std::atomic<bool> spent{false};
  CorvaneObjectStream out;
  if (reserved == estimate) {
    // The whole stream is covered: parse against a private budget, in
    // parallel when the stream is large, keeping member order.
    CorvaneObjectBudget private_budget{reserved};
    if (precomputed) {
      out = corvane_collect_object_stream_members(members, content, private_budget, spent, precomputed);
    } else {
      std::vector<std::optional<CorvaneObject>> slots(members.size());
      const auto parse_one = [&](std::size_t i) {
        slots[i] = corvane_parse_object_stream_member(members[i], content, private_budget, spent);
      };
      if (members.size() >= kParallelMembers && content.size() >= kParallelBytes && workers != 1) {
        support::parallel_for(members.size(), parse_one, workers, "objstm");
      } else {
        for (std::size_t i = 0; i < members.size(); ++i) parse_one(i);
      }
      for (std::size_t i = 0; i < members.size(); ++i)
        if (slots[i]) out.insert_or_assign(CorvaneObjectId{members[i].number, 0}, std::move(*slots[i]));
    }
    budget.fetch_add(private_budget.load(), std::memory_order_acq_rel);
  } else {
    budget.fetch_add(reserved, std::memory_order_acq_rel);
    out = corvane_collect_object_stream_members(members, content, budget, spent, precomputed);
  }
  if (spent.load()) warn("object stream: the object budget is spent; remaining members were skipped");
  return out;
}

std::expected<CorvaneObjectStream, CorvaneError> corvane_parse_object_stream(const CorvaneStream& stream,
                                                                             std::optional<std::size_t> limit,
                                                                             CorvaneObjectBudget& budget,
                                                                             std::uint32_t wanted, unsigned workers) {
  auto content = corvane_object_stream_content(stream, limit);
  if (!content) return std::unexpected(content.error());
  return corvane_expand_object_stream(stream.dict, *content, budget,
                                      [wanted](std::uint32_t number) { return number == wanted; }, workers);
}

}  // namespace sarnitex::corvane
