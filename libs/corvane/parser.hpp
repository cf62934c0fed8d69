#pragma once
// Recognisers of PDF object syntax. Each one reads from the start of its
// input and gives the value and where it ended, a recoverable failure (the
// caller may try something else) or a hard failure (a limit was reached;
// nothing else is tried).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/object.hpp"

namespace sarnitex::corvane {

struct CorvaneReader;
class CorvaneByteBudget;

// Values one top-level parse may produce as members of its arrays and
// dictionaries.
inline constexpr std::uint64_t kValueBudget = 0x3FFFFF;
inline constexpr std::uint32_t kMaxNesting = 100;
inline constexpr std::uint32_t kMaxStringNesting = 100;

enum class CorvaneParseFailure : std::uint8_t { Recoverable, Hard };

template <class T>
struct CorvaneParsed {
  T value;
  std::size_t end = 0;  // position after the value in the input
};

template <class T>
using CorvaneParseResult = std::expected<CorvaneParsed<T>, CorvaneParseFailure>;

// The objects resolved during one top-level parse (ids are only added).
struct CorvaneResolutionSet {
  std::vector<CorvaneObjectId> ids;
  bool contains(CorvaneObjectId id) const;
};

// Byte classes of this reader.
bool corvane_is_whitespace(std::uint8_t b);
// Position after any white space and comments starting at `pos`.
std::size_t corvane_skip_space(ByteView input, std::size_t pos);
// Length of the end of line at `pos` (2 for CR LF, 1 for CR or LF), or 0.
std::size_t corvane_eol_length(ByteView input, std::size_t pos);

CorvaneParseResult<CorvaneObject> corvane_parse_direct_object(ByteView input, std::uint64_t& budget,
                                                              std::uint32_t depth = kMaxNesting);
CorvaneParseResult<CorvaneObject> corvane_parse_nested_object(ByteView input, std::uint64_t& budget,
                                                              std::uint32_t depth = kMaxNesting);
CorvaneParseResult<CorvaneDictionary> corvane_parse_dictionary(ByteView input, std::uint64_t& budget,
                                                               std::uint32_t depth = kMaxNesting);
CorvaneParseResult<CorvaneArray> corvane_parse_array(ByteView input, std::uint64_t& budget,
                                                     std::uint32_t depth = kMaxNesting);
CorvaneParseResult<std::string> corvane_parse_name(ByteView input);
CorvaneParseResult<std::string> corvane_parse_literal_string(ByteView input);
CorvaneParseResult<std::string> corvane_parse_hex_string(ByteView input);
CorvaneParseResult<std::int64_t> corvane_parse_integer(ByteView input);
CorvaneParseResult<float> corvane_parse_real(ByteView input);
CorvaneParseResult<CorvaneObjectId> corvane_parse_object_id(ByteView input);

// One indirect object "N G obj ... endobj", streams included. `input` runs
// from the object (or white space before it) to the end of the file;
// `offset` is only reported in errors. A stream whose length could not be
// settled comes back empty with its data start relative to `input`.
struct CorvaneIndirectOptions {
  std::size_t offset = 0;
  std::optional<CorvaneObjectId> expected;
  const CorvaneReader* reader = nullptr;  // resolves an indirect /Length
  CorvaneResolutionSet* resolving = nullptr;
  bool boundary_search = false;
  std::optional<std::size_t> tail_length;
  // Stream data bytes that parses may still copy; a stream needing more
  // fails the parse as over a limit.
  CorvaneByteBudget* content_budget = nullptr;
};

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> corvane_parse_indirect_object(
    ByteView input, const CorvaneIndirectOptions& options);

}  // namespace sarnitex::corvane
