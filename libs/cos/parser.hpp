#pragma once
// The one tokenizer and parser of PDF file syntax: the lexer, the direct
// object parser, the indirect-object reader with its stream-end search,
// and the byte-string search.
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "cos/object.hpp"

namespace sarnitex::cos {

// Nesting and size limits of one parse.
inline constexpr std::uint32_t kMaxDepth = 128;
inline constexpr std::uint64_t kMaxValuesPerParse = 4'194'304;

class Lexer {
 public:
  explicit Lexer(ByteView data, std::size_t position = 0) : data_(data), position(position) {}

  ByteView data() const { return data_; }
  bool at_end() const { return position >= data_.size(); }
  // The byte at the position (only valid when not at the end).
  std::uint8_t peek() const { return data_[position]; }

  // Skips white space and comments.
  void skip_whitespace();
  // After skipping white space and comments: the keyword followed by a
  // delimiter or the end. On failure the position stays after the skipped
  // white space.
  bool expect_keyword(std::string_view keyword);
  // The run of regular bytes at the position (no white space skipped first).
  ByteView read_token();

 private:
  ByteView data_;

 public:
  std::size_t position = 0;
  std::uint64_t values_parsed = 0;
};

// Parses one direct object; callers outside the parser pass depth 0.
std::expected<Object, Error> parse_object(Lexer& lexer, std::uint32_t depth = 0);

struct IndirectObject {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  Object object;
};

// Turns a stream's /Length given as a reference into an integer.
struct LengthResolver {
  std::optional<std::int64_t> (*fn)(const void* context, std::uint32_t number, std::uint16_t generation) = nullptr;
  const void* context = nullptr;

  std::optional<std::int64_t> operator()(std::uint32_t number, std::uint16_t generation) const {
    return fn ? fn(context, number, generation) : std::nullopt;
  }
};
inline constexpr LengthResolver no_length_resolver{};

// Ascending positions of every "endstream" keyword of a source, built once
// on first need; concurrent readers share one build.
class EndstreamIndex {
 public:
  const std::vector<std::uint64_t>& positions(ByteView source);
  bool built() const { return built_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> built_{false};
  std::vector<std::uint64_t> positions_;
};

// Reads "n g obj" and the object at `offset`; for a stream, finds where its
// data ends. With `source` (the buffer `data` lies in) stream data is a
// range of it; without, the data is copied. The header, the object and the
// "stream" keyword must lie before `syntax_end` (repairs pass the next
// object header's offset there); a stream's data may run past it.
inline constexpr std::uint64_t kNoSyntaxEnd = ~std::uint64_t{0};
std::expected<IndirectObject, Error> read_indirect_object(ByteView data, const Buffer& source, std::uint64_t offset,
                                                          LengthResolver resolver, EndstreamIndex* index,
                                                          std::uint64_t syntax_end = kNoSyntaxEnd);

// "endstream" at `pos`, followed by white space, a delimiter or the end.
bool endstream_at(ByteView data, std::size_t pos);
// Whether a stream whose declared length ends at `pos` is plausibly complete.
bool endstream_follows(ByteView data, std::size_t pos);

// The first occurrence of the needle in data[start, min(end, size)).
std::optional<std::size_t> find_bytes(ByteView data, std::string_view needle, std::size_t start,
                                      std::size_t end = static_cast<std::size_t>(-1));
// The last occurrence of the needle that lies wholly in data[start, end).
std::optional<std::size_t> rfind_bytes(ByteView data, std::string_view needle, std::size_t start, std::size_t end);

// A 64-bit unsigned number: one optional leading '+', then decimal digits
// only, no overflow; the token must be non-empty and valid UTF-8 (digits are).
std::optional<std::uint64_t> parse_unsigned_token(ByteView token);

}  // namespace sarnitex::cos
