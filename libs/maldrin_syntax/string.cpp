#include "maldrin_syntax/string.hpp"

#include <cstring>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/reader.hpp"
#include "support/pdf_chars.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_syntax {

using support::hex_digit_value;

std::optional<SmallBytes> maldrin_unescape_name(ByteView bytes) {
  SmallBytes out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b != '#') {
      out.push_back(b);
      continue;
    }
    if (bytes.size() - i < 3) return std::nullopt;
    const int hi = hex_digit_value(bytes[i + 1]);
    const int lo = hex_digit_value(bytes[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

std::string_view maldrin_name_as_str(ByteView name) {
  const std::string_view text = support::as_chars(name);
  if (support::is_valid_utf8(text)) return text;
  return "{non-ascii key}";
}

std::optional<SmallBytes> maldrin_ascii_hex_decode(ByteView bytes) {
  if (const void* gt = bytes.empty() ? nullptr : std::memchr(bytes.data(), '>', bytes.size()))
    bytes = bytes.first(static_cast<const std::uint8_t*>(gt) - bytes.data());
  SmallBytes out;
  int high = -1;
  for (const std::uint8_t b : bytes) {
    if (is_whitespace(b)) continue;
    const int v = hex_digit_value(b);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
  return out;
}

std::optional<SyntaxName> SyntaxReader::parse_name() {
  if (eof()) {
    at_end = true;
    return std::nullopt;
  }
  if (data[pos] != '/') return std::nullopt;
  ++pos;
  const std::uint64_t start = pos;
  while (!eof() && is_regular(data[pos])) ++pos;
  if (eof()) at_end = true;
  const ByteView run = data.subspan(start, pos - start);
  if (std::memchr(run.data(), '#', run.size()) == nullptr) return SyntaxName(run);
  auto decoded = maldrin_unescape_name(run);
  if (!decoded) return std::nullopt;
  return SyntaxName(std::move(*decoded));
}

namespace {

// Strings of an encrypted document read inside an indirect object (not in a
// content stream, not in an object stream) are decrypted with that object's
// key; when decryption fails the bytes stay as read.
SyntaxString decrypt_if_needed(SyntaxString s, const SyntaxContext& context) {
  const SyntaxContextRecord* rec = context.record();
  if (!rec || !rec->document || rec->plain_syntax || rec->in_object_stream || !rec->current_object) return s;
  SyntaxDocumentServices* services = rec->document->services();
  if (!services || !services->decrypts()) return s;
  auto plain = services->decrypt_data(*rec->current_object, s.bytes(), SyntaxDataKind::String, {});
  if (!plain) return s;
  return SyntaxString(SmallBytes(plain->data(), plain->size()));
}

}  // namespace

std::optional<SyntaxString> SyntaxReader::parse_string(const SyntaxContext& context) {
  if (eof()) {
    at_end = true;
    return std::nullopt;
  }
  if (data[pos] == '(') {
    ++pos;
    const std::uint64_t start = pos;
    std::uint64_t nesting = 1;
    bool needs_decoding = false;
    for (;;) {
      if (eof()) {
        at_end = true;
        return std::nullopt;
      }
      const std::uint8_t b = data[pos];
      if (b == '\\') {
        needs_decoding = true;
        ++pos;
        if (eof()) {
          at_end = true;
          return std::nullopt;
        }
        ++pos;
        continue;
      }
      if (b == '\r' || b == '\n') needs_decoding = true;
      if (b == '(') ++nesting;
      if (b == ')' && --nesting == 0) break;
      ++pos;
    }
    const ByteView content = data.subspan(start, pos - start);
    ++pos;  // the closing ")"
    if (!needs_decoding) return decrypt_if_needed(SyntaxString(content), context);

    SmallBytes out;
    for (std::size_t i = 0; i < content.size();) {
      const std::uint8_t b = content[i];
      if (b == '\r' || b == '\n') {
        out.push_back('\n');
        while (i < content.size() && (content[i] == '\r' || content[i] == '\n')) ++i;
        continue;
      }
      if (b != '\\') {
        out.push_back(b);
        ++i;
        continue;
      }
      ++i;  // the backslash; a backslash always has a byte after it here
      const std::uint8_t e = content[i];
      if (e >= '0' && e <= '7') {
        unsigned value = 0;
        int n = 0;
        while (n < 3 && i < content.size() && content[i] >= '0' && content[i] <= '7') {
          value = value * 8 + (content[i] - '0');
          ++i;
          ++n;
        }
        if (value <= 255) out.push_back(static_cast<std::uint8_t>(value));
        continue;
      }
      ++i;
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back(8); break;
        case 'f': out.push_back(12); break;
        case '\r':
        case '\n':
          while (i < content.size() && (content[i] == '\r' || content[i] == '\n')) ++i;
          break;
        default: out.push_back(e); break;
      }
    }
    return decrypt_if_needed(SyntaxString(std::move(out)), context);
  }
  if (data[pos] == '<') {
    ++pos;
    const std::uint64_t start = pos;
    while (!eof() && (hex_digit_value(data[pos]) >= 0 || is_whitespace(data[pos]))) ++pos;
    if (eof()) {
      at_end = true;
      return std::nullopt;
    }
    if (data[pos] != '>') return std::nullopt;
    const ByteView digits = data.subspan(start, pos - start);
    ++pos;
    auto decoded = maldrin_ascii_hex_decode(digits);
    if (!decoded) return std::nullopt;  // cannot happen: only digits and whitespace
    return decrypt_if_needed(SyntaxString(std::move(*decoded)), context);
  }
  return std::nullopt;
}

bool SyntaxReader::skip_string() {
  if (eof()) {
    at_end = true;
    return false;
  }
  if (data[pos] == '(') {
    ++pos;
    std::uint64_t nesting = 1;
    for (;;) {
      if (eof()) {
        at_end = true;
        return false;
      }
      const std::uint8_t b = data[pos];
      if (b == '\\') {
        pos += 1;
        if (eof()) {
          at_end = true;
          return false;
        }
        ++pos;
        continue;
      }
      ++pos;
      if (b == '(') ++nesting;
      if (b == ')' && --nesting == 0) return true;
    }
  }
  if (data[pos] == '<') {
    ++pos;
    while (!eof() && (hex_digit_value(data[pos]) >= 0 || is_whitespace(data[pos]))) ++pos;
    if (eof()) {
      at_end = true;
      return false;
    }
    if (data[pos] != '>') return false;
    ++pos;
    return true;
  }
  return false;
}

}  // namespace sarnitex::maldrin_syntax
