#pragma once
// Token scanner for the PostScript text of CMap programs (embedded CMap
// streams, ToUnicode streams, the CMap files the collection is made from).
// It recognises numbers, names, the three kinds of string and arrays, skips
// dictionary brackets and refuses procedures; it never interprets anything.
// Tokens are slices of the input: names and strings are decoded on request.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "support/bytes.hpp"

namespace sarnitex::maldrin_postscript {

using support::ByteView;
using support::Bytes;

// Why no token could be produced.
enum class PsFailure : std::uint8_t {
  EndOrSyntax = 0,  // end of the data or a syntax error
  WrongKind = 1,    // expect_*: a token of another kind was read
  Procedure = 2,    // "{": procedures are not supported
};

struct PsNumber {
  bool is_integer = true;
  std::int32_t integer = 0;
  float real = 0;
};

struct PsName {
  ByteView bytes;        // raw, "#" escapes not decoded
  bool literal = false;  // written with a leading slash
};

enum class PsStringKind : std::uint8_t { Literal, Hex, Ascii85 };

struct PsString {
  PsStringKind kind = PsStringKind::Literal;
  ByteView body;  // between the brackets, undecoded
};

struct PsArray {
  ByteView body;  // between "[" and its matching "]", to be scanned again
};

using PsToken = std::variant<PsNumber, PsName, PsString, PsArray>;
using PsResult = std::expected<PsToken, PsFailure>;

bool is_whitespace_char(std::uint8_t b);
bool is_delimiter_char(std::uint8_t b);
bool is_regular_char(std::uint8_t b);

class PsScanner {
 public:
  explicit PsScanner(ByteView data) : data_(data) {}

  PsResult next_token();
  // Like next_token, but after a failure the cursor has always moved
  // forward, so a loop over it reaches the end of the data.
  PsResult next_token_resilient();

  std::expected<PsName, PsFailure> expect_name();
  std::expected<PsNumber, PsFailure> expect_number();
  std::expected<PsString, PsFailure> expect_string();

  // True at the end of the data or on whitespace or a delimiter.
  bool at_delimiter() const;
  // Skips whitespace, comments and the brackets "<<" and ">>".
  void skip_whitespace_and_comments();
  bool at_end() const { return pos_ >= data_.size(); }

  std::size_t position() const { return pos_; }
  void set_position(std::size_t pos) { pos_ = pos < data_.size() ? pos : data_.size(); }
  ByteView data() const { return data_; }

 private:
  PsResult scan_number();
  PsResult scan_array();
  std::optional<std::size_t> skip_literal_string(std::size_t from) const;
  void skip_regular_run();

  ByteView data_;
  std::size_t pos_ = 0;
};

// A name's bytes with every "#xx" replaced by its byte; none when a "#" is
// not followed by two hexadecimal digits.
std::optional<Bytes> decode_name(ByteView raw);
// A string's bytes with its escapes or encoding resolved; none when it is
// malformed. The `out` form empties the buffer first and reuses it.
std::optional<Bytes> decode_string(const PsString& s);
bool decode_string(const PsString& s, Bytes& out);

// Four bytes of one complete group of five base-85 digits (values 0..84);
// none when the group's value does not fit 32 bits.
std::optional<std::uint32_t> decode_ascii85_group(const std::uint8_t digits[5]);

}  // namespace sarnitex::maldrin_postscript
