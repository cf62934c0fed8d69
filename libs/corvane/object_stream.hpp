#pragma once
// Object streams: the header of (number, offset) pairs and the member
// bodies, parsed under an object budget shared by a whole load.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/object.hpp"

namespace sarnitex::corvane {

using CorvaneObjectStream = std::map<CorvaneObjectId, CorvaneObject>;
using CorvaneObjectBudget = std::atomic<std::uint64_t>;

// Values the object streams of one load may produce.
inline constexpr std::uint64_t kLoadObjectBudget = 8388608;
// What one member may reserve at most.
inline constexpr std::uint64_t kMemberBudgetCap = 4194304;
inline constexpr std::size_t kMaxHeaderTokens = 2000000;
inline constexpr std::int64_t kMaxDeclaredMembers = 1000000;

struct CorvaneObjectStreamMember {
  std::size_t start = 0;
  std::uint32_t number = 0;
  std::size_t end = 0;
};

// Which members a caller wants, by object number.
using CorvaneMemberSelection = std::function<bool(std::uint32_t)>;

// A member parsed ahead of time with the full reservation it would get
// when the budget covers it: its value, the units it used, and whether a
// failure used its budget up. Keyed by the member's start.
struct CorvaneMemberOutcome {
  std::optional<CorvaneObject> value;
  std::uint64_t used = 0;
  bool exhausted = false;
};
using CorvaneMemberOutcomes = std::map<std::size_t, CorvaneMemberOutcome>;

// Parses every member of decoded object-stream content that has bytes
// other than white space, each with the reservation min(length, cap), as
// long as `allowance` (units still allowed for all such parses) lasts.
// Logs nothing; the outcomes are replayed by corvane_expand_object_stream.
CorvaneMemberOutcomes corvane_preparse_object_stream(const CorvaneDictionary& dict, ByteView content,
                                                     CorvaneObjectBudget& allowance);

std::vector<std::optional<std::uint32_t>> corvane_object_stream_header_numbers(std::string_view header);

std::optional<CorvaneObject> corvane_parse_object_stream_member(const CorvaneObjectStreamMember& member,
                                                                ByteView content, CorvaneObjectBudget& budget,
                                                                std::atomic<bool>& spent,
                                                                CorvaneMemberOutcomes* precomputed = nullptr);

CorvaneObjectStream corvane_collect_object_stream_members(const std::vector<CorvaneObjectStreamMember>& members,
                                                          ByteView content, CorvaneObjectBudget& budget,
                                                          std::atomic<bool>& spent,
                                                          CorvaneMemberOutcomes* precomputed = nullptr);

// The decoded content of an object stream, under the limit when given.
std::expected<Bytes, CorvaneError> corvane_object_stream_content(const CorvaneStream& stream,
                                                                 std::optional<std::size_t> limit);
// The same, drawing the decoded bytes from a budget (when given).
class CorvaneByteBudget;
std::expected<Bytes, CorvaneError> corvane_object_stream_content(const CorvaneStream& stream,
                                                                 std::optional<std::size_t> limit,
                                                                 CorvaneByteBudget* budget);

// Steps after decoding: First, the header, N, the member list, the budget
// plan and the member parses (on `workers` threads when the budget covers
// the whole stream; 0 means all cores). Members found in `precomputed` are
// taken from there when they get the reservation they were parsed with.
std::expected<CorvaneObjectStream, CorvaneError> corvane_expand_object_stream(const CorvaneDictionary& dict,
                                                                              ByteView content,
                                                                              CorvaneObjectBudget& budget,
                                                                              const CorvaneMemberSelection& select,
                                                                              unsigned workers = 0,
                                                                              CorvaneMemberOutcomes* precomputed = nullptr);

// The one member `wanted` of an object stream, under a budget of its own.
std::expected<CorvaneObjectStream, CorvaneError> corvane_parse_object_stream(const CorvaneStream& stream,
                                                                             std::optional<std::size_t> limit,
                                                                             CorvaneObjectBudget& budget,
                                                                             std::uint32_t wanted,
                                                                             unsigned workers = 0);

}  // namespace sarnitex::corvane
