#pragma once
// Loading one object straight from the file while another is being parsed
// (a stream's indirect /Length), with the cycle and depth checks of one
// top-level parse, and the end bound of an in-file object.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "corvane/object.hpp"
#include "corvane/parser.hpp"

namespace sarnitex::corvane {

struct CorvaneReader;

// Ids one top-level parse may resolve before further resolutions are
// refused.
inline constexpr std::size_t kMaxResolutionDepth = 16;
// Values the member parse of one compressed-object lookup may produce.
inline constexpr std::uint64_t kLookupObjectBudget = 4194304;

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> corvane_resolve_with_cycle_check(
    const CorvaneReader& reader, std::uint32_t number, std::uint16_t generation, CorvaneResolutionSet& resolving);

// Where the object at `offset` ends at the latest: the next listed offset or
// the cross-reference start, at most the file length.
std::expected<std::size_t, CorvaneError> corvane_object_end_bound(const CorvaneReader& reader, std::size_t offset);

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> corvane_parse_object_at(
    const CorvaneReader& reader, std::size_t offset, std::optional<CorvaneObjectId> expected,
    CorvaneResolutionSet& resolving, std::size_t end_bound);

}  // namespace sarnitex::corvane
