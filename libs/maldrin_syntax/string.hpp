#pragma once
// Names and strings of the syntax layer: a view of the document's bytes when
// nothing needed decoding, owned bytes (23 kept inline) otherwise.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "maldrin_syntax/small_vec.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;

class SyntaxBytes {
 public:
  SyntaxBytes() : value_(ByteView{}) {}
  // Borrowed: a view of bytes that outlive the value.
  explicit SyntaxBytes(ByteView borrowed) : value_(borrowed) {}
  // Owned: decoded bytes.
  explicit SyntaxBytes(SmallBytes owned) : value_(std::move(owned)) {}

  bool is_borrowed() const { return std::holds_alternative<ByteView>(value_); }
  ByteView bytes() const {
    if (const auto* v = std::get_if<ByteView>(&value_)) return *v;
    const auto& o = std::get<SmallBytes>(value_);
    return {o.data(), o.size()};
  }
  std::string_view str() const { return support::as_chars(bytes()); }
  std::size_t size() const { return bytes().size(); }
  bool empty() const { return size() == 0; }
  // Owned bytes held on the heap rather than inline.
  bool owned_on_heap() const {
    const auto* o = std::get_if<SmallBytes>(&value_);
    return o && !o->is_inline();
  }

  // Equal when the bytes are, whatever the variants.
  bool equals(const SyntaxBytes& other) const {
    const ByteView a = bytes(), b = other.bytes();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::variant<ByteView, SmallBytes> value_;
};

// A name's bytes without the leading "/", escapes decoded.
class SyntaxName : public SyntaxBytes {
 public:
  using SyntaxBytes::SyntaxBytes;
  bool operator==(std::string_view s) const { return str() == s; }
};

// A string's bytes without delimiters, escapes decoded and, where the
// context says so, decrypted.
class SyntaxString : public SyntaxBytes {
 public:
  using SyntaxBytes::SyntaxBytes;
  bool operator==(std::string_view s) const { return str() == s; }
};

// "#" and two hexadecimal digits become that byte; other bytes are copied.
// A "#" without two hexadecimal digits after it makes the whole result
// nothing.
std::optional<SmallBytes> maldrin_unescape_name(ByteView bytes);

// A name's bytes as text when they are valid UTF-8, else "{non-ascii key}".
std::string_view maldrin_name_as_str(ByteView name);

// Hexadecimal decoding of hexadecimal strings and ASCIIHexDecode: bytes
// before the first ">", whitespace ignored, pairs of digits, a final single
// digit as the high half; any other byte fails.
std::optional<SmallBytes> maldrin_ascii_hex_decode(ByteView bytes);

}  // namespace sarnitex::maldrin_syntax
