// The object writer, the indirect-object framing, PDF dates and file
// identifiers.
#include "cos/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "support/file_write.hpp"

namespace sarnitex::cos {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void write_integer(std::int64_t value, Bytes& out) {
  if (value < 0) {
    out.push_back('-');
    // The magnitude of the most negative value is 2^63, which fits in u64.
    write_decimal(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value), out);
  } else {
    write_decimal(static_cast<std::uint64_t>(value), out);
  }
}

void write_real(double value, Bytes& out) {
  if (!std::isfinite(value)) {
    out.push_back('0');
    return;
  }
  if (std::trunc(value) == value && std::fabs(value) <= 2147483647.0) {
    // Integral and within 32 bits: written like an Integer (-0.0 gives 0).
    write_integer(static_cast<std::int32_t>(value), out);
    return;
  }
  // The shortest text that reads back as the same value, never with an
  // exponent. 5e-324 needs 326 characters, 1.8e308 needs 310.
  std::array<char, 400> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) {
    out.push_back('0');
    return;
  }
  const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  append(out, text);
  if (text.find('.') == std::string_view::npos) out.push_back('.');
}

bool unprintable(std::uint8_t b) { return (b < 0x20 || b > 0x7E) && b != 0x09 && b != 0x0A && b != 0x0D; }

void write_string(const String& s, Bytes& out) {
  std::size_t bad = 0;
  for (char c : s.bytes) bad += unprintable(static_cast<std::uint8_t>(c)) ? 1 : 0;
  const std::size_t length = s.bytes.empty() ? 1 : s.bytes.size();
  if (s.hex || bad * 4 > length) {
    out.reserve(out.size() + 2 * s.bytes.size() + 2);
    out.push_back('<');
    for (char c : s.bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b >> 4]));
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b & 15]));
    }
    out.push_back('>');
    return;
  }
  out.push_back('(');
  for (char c : s.bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (b) {
      case 0x08: append(out, "\\b"); break;
      case 0x09: append(out, "\\t"); break;
      case 0x0A: append(out, "\\n"); break;
      case 0x0C: append(out, "\\f"); break;
      case 0x0D: append(out, "\\r"); break;
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        out.push_back(b);
        break;
      default:
        if (b < 0x20 || b > 0x7E) {
          out.push_back('\\');
          out.push_back(static_cast<std::uint8_t>('0' + (b >> 6)));
          out.push_back(static_cast<std::uint8_t>('0' + ((b >> 3) & 7)));
          out.push_back(static_cast<std::uint8_t>('0' + (b & 7)));
        } else {
          out.push_back(b);
        }
    }
  }
  out.push_back(')');
}

// The dictionary with /Length and the "stream" line, without the data.
void write_stream_head(const Stream& s, Bytes& out) {
  Dictionary dict = s.dictionary;
  dict.set("Length", Object(static_cast<std::int64_t>(s.data().size())));
  write_dictionary(dict, out);
  append(out, "\nstream\n");
}

void write_stream(const Stream& s, Bytes& out) {
  write_stream_head(s, out);
  append(out, s.data());
  append(out, "\nendstream");
}

void write_object_header(std::uint32_t number, std::uint16_t generation, Bytes& out) {
  write_decimal(number, out);
  out.push_back(' ');
  write_decimal(generation, out);
  append(out, " obj\n");
}

}  // namespace

void write_decimal(std::uint64_t value, Bytes& out) {
  std::array<std::uint8_t, 20> digits;
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<std::uint8_t>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < digits.size());
  while (n > 0) out.push_back(digits[--n]);
}

void write_name(std::string_view bytes, Bytes& out) {
  out.push_back('/');
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    bool plain = b >= 0x21 && b <= 0x7E;
    switch (b) {
      case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
        plain = false;
        break;
      default: break;
    }
    if (plain) {
      out.push_back(b);
    } else {
      out.push_back('#');
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b >> 4]));
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b & 15]));
    }
  }
}

void write_dictionary(const Dictionary& dictionary, Bytes& out) {
  append(out, "<<");
  for (const auto& e : dictionary.entries()) {
    write_name(e.key, out);
    out.push_back(' ');
    write_object(e.value, out);
  }
  append(out, ">>");
}

void write_object(const Object& object, Bytes& out) {
  switch (object.type()) {
    case Object::Type::Null: append(out, "null"); break;
    case Object::Type::Boolean: append(out, *object.as_bool() ? "true" : "false"); break;
    case Object::Type::Integer: write_integer(*object.as_integer(), out); break;
    case Object::Type::Real: write_real(*object.as_real(), out); break;
    case Object::Type::String: write_string(*object.as_string(), out); break;
    case Object::Type::Name: write_name(object.as_name()->bytes, out); break;
    case Object::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : *object.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        write_object(e, out);
      }
      out.push_back(']');
      break;
    }
    case Object::Type::Dictionary: write_dictionary(*object.as_dictionary(), out); break;
    case Object::Type::Stream: write_stream(*object.as_stream(), out); break;
    case Object::Type::Reference: {
      const ObjectId id = *object.as_reference();
      write_decimal(id.number, out);
      out.push_back(' ');
      write_decimal(id.generation, out);
      append(out, " R");
      break;
    }
  }
}

void write_indirect_object(std::uint32_t number, std::uint16_t generation, const Object& object, Bytes& out) {
  write_object_header(number, generation, out);
  write_object(object, out);
  append(out, "\nendobj\n");
}

void write_indirect_object(std::uint32_t number, std::uint16_t generation, const Object& object, ByteSink& out,
                           Bytes& scratch) {
  scratch.clear();
  write_object_header(number, generation, scratch);
  if (const Stream* s = object.as_stream()) {
    write_stream_head(*s, scratch);
    out.write(scratch);
    out.write(s->data());
    scratch.clear();
    append(scratch, "\nendstream");
  } else {
    write_object(object, scratch);
  }
  append(scratch, "\nendobj\n");
  out.write(scratch);
}

// ---------------------------------------------------------------- sinks

bool MemorySink::read_back(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (offset > out_.size() || into.size() > out_.size() - offset) return false;
  std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
  return true;
}

void FileSink::write(ByteView bytes) { file_.write(bytes); }
std::uint64_t FileSink::size() const { return file_.size(); }
bool FileSink::read_back(std::uint64_t offset, std::span<std::uint8_t> into) const {
  return file_.read_back(offset, into);
}

// ---------------------------------------------------------------- dates

std::string format_pdf_date(std::int64_t seconds) {
  // Floor division, so moments before 1970 count backwards.
  std::int64_t days = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // Civil date from the day number through 400-year cycles of 146097 days
  // (the era starts on 1 March 0000).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                 // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", year, month, day, second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60);
}

// ---------------------------------------------------------------- file identifiers

Object make_file_id(ByteView data, std::uint64_t seed) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t h = kOffsetBasis ^ seed;
  auto mix = [&](std::uint8_t b) { h = (h ^ b) * kPrime; };
  const std::size_t step = std::max<std::size_t>(data.size() / 4096, 1);
  for (std::size_t i = 0; i < data.size(); i += step) mix(data[i]);
  const std::size_t tail = std::min<std::size_t>(data.size(), 64);
  for (std::size_t k = 0; k < tail; ++k) mix(data[data.size() - 1 - k]);

  const std::uint64_t second = std::rotl(h, 29) * 0x9e3779b97f4a7c15ull;
  ByteString id(16, '\0');
  for (int i = 0; i < 8; ++i) {
    id[static_cast<std::size_t>(i)] = static_cast<char>(h >> (56 - 8 * i));
    id[static_cast<std::size_t>(8 + i)] = static_cast<char>(second >> (56 - 8 * i));
  }
  return Object(Array{Object::string(id, true), Object::string(id, true)});
}

}  // namespace sarnitex::cos
