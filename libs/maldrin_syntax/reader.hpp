#pragma once
// The byte cursor of the renderer syntax layer. Every parser of the layer
// walks PDF object syntax with a SyntaxReader: data view, position, nesting
// depth and a sticky end flag. No operation reports a message: each answers
// whether it matched and leaves the position by its own rule.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/bytes.hpp"
#include "support/numeric.hpp"
#include "support/pdf_chars.hpp"

namespace sarnitex::maldrin_syntax {

using support::Bytes;
using support::ByteView;

class SyntaxContext;
class SyntaxEndstreamIndex;
class SyntaxObject;
class SyntaxName;
class SyntaxString;
class SyntaxDict;
class SyntaxArray;
class SyntaxStream;
class SyntaxNumber;
struct SyntaxRect;
struct SyntaxObjRef;
template <class T, std::size_t N>
struct FixedArray;
template <class T>
class SmallList;

// Whitespace: NUL, TAB, LF, FF, CR, space. Delimiters: % ( ) / < > [ ] { }.
// Every other byte is regular.
inline bool is_whitespace(std::uint8_t b) { return support::is_pdf_whitespace(b); }
inline bool is_regular(std::uint8_t b) { return support::is_pdf_regular(b); }
inline bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// A two-byte delimiter of a dictionary: "<<", ">>" or the "ID" that ends an
// inline image's dictionary.
using Delimiter = std::array<std::uint8_t, 2>;
inline constexpr Delimiter kDictOpen{'<', '<'};
inline constexpr Delimiter kDictClose{'>', '>'};
inline constexpr Delimiter kInlineImageEnd{'I', 'D'};

// The value of a number token: an exact integer, or a 64-bit float.
struct NumberToken {
  bool exact = true;
  std::int64_t integer = 0;
  double real = 0.0;

  double as_f64() const { return exact ? static_cast<double>(integer) : real; }
  // Truncated toward zero, NaN as 0, held within the signed 64-bit range.
  std::int64_t as_i64() const { return exact ? integer : support::saturating_cast<std::int64_t>(real); }
};

class SyntaxReader {
 public:
  static constexpr std::uint64_t kMaxDepth = 128;

  SyntaxReader() = default;
  explicit SyntaxReader(ByteView bytes) : data(bytes) {}

  ByteView data;
  std::uint64_t pos = 0;
  std::uint64_t depth = 0;
  bool at_end = false;
  // The "endstream" positions of the file, for readers of a whole file that
  // no document reads yet (the cross-reference chain, the repair scan).
  const SyntaxEndstreamIndex* endstreams = nullptr;

  bool eof() const { return pos >= data.size(); }
  std::uint64_t remaining() const { return eof() ? 0 : data.size() - pos; }
  // The byte at pos + ahead, if there is one.
  std::optional<std::uint8_t> peek(std::uint64_t ahead = 0) const {
    if (ahead >= remaining()) return std::nullopt;
    return data[pos + ahead];
  }
  // True when the bytes at pos start with `s` (no flags touched).
  bool looking_at(std::string_view s) const;

  // A fixed byte string at pos: advance over it, or fail with pos unchanged
  // (the end flag set when the data ends inside it).
  bool match_literal(std::string_view literal);

  void skip_whitespace();
  void skip_whitespace_and_comments();
  bool skip_comment();
  bool skip_single_whitespace();
  bool parse_bool();
  std::optional<bool> bool_value();
  std::optional<SyntaxName> read_keyword();
  bool skip_integer();
  bool skip_reference();
  bool skip_object_header();
  std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_u32_pair();
  // A classic table's subsection header: whitespace and comments, two
  // unsigned 32-bit numbers, then whitespace (not comments); the position
  // is restored when there is none.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_subsection_header();
  bool skip_object(bool plain_syntax);
  bool skip_array(bool plain_syntax);
  bool skip_dict(bool plain_syntax);

  // Numbers.
  std::optional<NumberToken> scan_number();
  template <class T>
  std::optional<T> parse_number();
  std::optional<SyntaxNumber> parse_syntax_number();
  bool skip_number();

  // Names and strings.
  std::optional<SyntaxName> parse_name();
  std::optional<SyntaxString> parse_string(const SyntaxContext& context);
  bool skip_string();

  // Objects.
  std::optional<SyntaxObject> parse_object(const SyntaxContext& context);
  std::optional<SyntaxObjRef> parse_ref();
  std::optional<SyntaxObjRef> parse_object_id();
  std::optional<SyntaxArray> parse_array(const SyntaxContext& context);
  std::optional<SyntaxRect> parse_rect(const SyntaxContext& context);
  std::optional<SyntaxDict> parse_dict(const SyntaxContext& context, std::optional<Delimiter> open, Delimiter close);
  std::optional<SyntaxStream> parse_stream(const SyntaxContext& context);
  std::optional<SyntaxStream> read_stream_body(const SyntaxDict& dict, bool ending_test);
  template <class T, std::size_t N>
  std::optional<FixedArray<T, N>> parse_fixed_array(const SyntaxContext& context);
  template <class T>
  std::optional<SmallList<T>> parse_small_list(const SyntaxContext& context);

  // Indirect objects in a file.
  std::optional<SyntaxObjRef> parse_reference_object(std::uint32_t number, std::uint32_t generation) const;
  std::optional<SyntaxObjRef> parse_object_header_lenient();
  std::optional<ByteView> skip_indirect_object();

 private:
  void skip_regular_run();
  // The stream reader once its dictionary has been read from `start` and the
  // position stands just after it.
  std::optional<SyntaxStream> parse_stream_after_dict(const SyntaxDict& dict, std::uint64_t start);
  std::optional<SyntaxStream> read_stream_body_with(const SyntaxDict& dict, std::optional<std::uint32_t> length,
                                                    bool ending_test);
  bool read_stream_header();
  // The first "endstream" at or after `from` that ends the data or is
  // followed by a byte that is not regular.
  std::optional<std::uint64_t> next_endstream(const SyntaxDict& dict, std::uint64_t from) const;
};

// A number token's value as one numeric kind: integer kinds truncate a real
// toward zero and then test their range (never wrap or clamp, except i64,
// which saturates); f32 becomes an infinity beyond its range.
template <class T>
std::optional<T> number_as(const NumberToken& token) {
  if constexpr (std::is_same_v<T, double>) {
    return token.as_f64();
  } else if constexpr (std::is_same_v<T, float>) {
    return support::saturating_float(token.as_f64());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return token.as_i64();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // The `size` kind: a count or offset, 0 to 2^63 - 1.
    const std::int64_t v = token.as_i64();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  } else {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4, "not a numeric kind");
    const std::int64_t v = token.as_i64();
    if (!std::in_range<T>(v)) return std::nullopt;
    return static_cast<T>(v);
  }
}

template <class T>
std::optional<T> SyntaxReader::parse_number() {
  auto token = scan_number();
  if (!token) return std::nullopt;
  return number_as<T>(*token);
}

}  // namespace sarnitex::maldrin_syntax
