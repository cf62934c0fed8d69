#include "corvane/parser.hpp"

#include "corvane/decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "corvane/resolve.hpp"
#include "support/log.hpp"

namespace sarnitex::corvane {
namespace {

constexpr std::string_view kTarget = "corvane::parser";

using Fail = CorvaneParseFailure;
template <class T>
using R = CorvaneParseResult<T>;

std::unexpected<Fail> recoverable() { return std::unexpected(Fail::Recoverable); }
std::unexpected<Fail> hard() { return std::unexpected(Fail::Hard); }

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

bool is_name_delimiter(std::uint8_t b) {
  switch (b) {
    case 0: case 9: case 10: case 12: case 13: case 32:
    case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default: return false;
  }
}

int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

bool starts_with(ByteView in, std::size_t pos, std::string_view word) {
  return pos <= in.size() && in.size() - pos >= word.size() &&
         std::memcmp(in.data() + pos, word.data(), word.size()) == 0;
}

// Unsigned decimal digits into T; fails on no digits or overflow.
template <class T>
std::optional<std::pair<T, std::size_t>> unsigned_digits(ByteView in, std::size_t pos) {
  std::size_t i = pos;
  T value = 0;
  bool overflow = false;
  while (i < in.size() && is_digit(in[i])) {
    if (!overflow) {
      T next;
      if (__builtin_mul_overflow(value, T{10}, &next) || __builtin_add_overflow(next, T(in[i] - '0'), &next)) {
        overflow = true;
      } else {
        value = next;
      }
    }
    ++i;
  }
  if (i == pos || overflow) return std::nullopt;
  return std::pair{value, i};
}

// ---- Recognisers at a position ----------------------------------------------------

R<std::int64_t> integer_at(ByteView in, std::size_t pos) {
  std::size_t i = pos;
  bool negative = false;
  if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
    negative = in[i] == '-';
    ++i;
  }
  const std::size_t digits = i;
  // Accumulate as a negative number so the most negative value fits.
  std::int64_t value = 0;
  bool overflow = false;
  while (i < in.size() && is_digit(in[i])) {
    if (!overflow) {
      std::int64_t next;
      if (__builtin_mul_overflow(value, std::int64_t{10}, &next) ||
          __builtin_sub_overflow(next, std::int64_t(in[i] - '0'), &next)) {
        overflow = true;
      } else {
        value = next;
      }
    }
    ++i;
  }
  if (i == digits || overflow) return recoverable();
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return recoverable();
    value = -value;
  }
  return CorvaneParsed<std::int64_t>{value, i};
}

R<float> real_at(ByteView in, std::size_t pos) {
  std::size_t i = pos;
  bool negative = false;
  if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
    negative = in[i] == '-';
    ++i;
  }
  const std::size_t int_start = i;
  while (i < in.size() && is_digit(in[i])) ++i;
  const std::size_t int_end = i;
  if (i >= in.size() || in[i] != '.') return recoverable();
  ++i;
  const std::size_t frac_start = i;
  while (i < in.size() && is_digit(in[i])) ++i;
  if (int_end == int_start && i == frac_start) return recoverable();

  // The digits without the sign; from_chars reads them correctly rounded.
  const char* first = reinterpret_cast<const char*>(in.data() + int_start);
  const char* last = reinterpret_cast<const char*>(in.data() + i);
  float value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    bool large = false;
    for (std::size_t k = int_start; k < int_end; ++k)
      if (in[k] != '0') large = true;
    value = large ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc() || ptr != last) {
    return recoverable();
  }
  return CorvaneParsed<float>{negative ? -value : value, i};
}

R<std::string> name_at(ByteView in, std::size_t pos) {
  if (pos >= in.size() || in[pos] != '/') return recoverable();
  std::size_t i = pos + 1;
  std::string out;
  while (i < in.size()) {
    const std::uint8_t b = in[i];
    if (b == '#') {
      if (in.size() - i >= 3) {
        const int hi = hex_value(in[i + 1]);
        const int lo = hex_value(in[i + 2]);
        if (hi >= 0 && lo >= 0) {
          out.push_back(static_cast<char>(hi * 16 + lo));
          i += 3;
          continue;
        }
      }
      break;
    }
    if (is_name_delimiter(b)) break;
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return CorvaneParsed<std::string>{std::move(out), i};
}

R<std::string> literal_string_at(ByteView in, std::size_t pos) {
  if (pos >= in.size() || in[pos] != '(') return recoverable();
  std::size_t i = pos + 1;
  std::string out;
  std::uint32_t level = 0;
  while (i < in.size()) {
    const std::uint8_t b = in[i];
    if (b == '\\') {
      if (i + 1 >= in.size()) return recoverable();
      const std::uint8_t e = in[i + 1];
      i += 2;
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '\r':
          if (i < in.size() && in[i] == '\n') ++i;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = e - '0';
            for (int k = 0; k < 2 && i < in.size() && in[i] >= '0' && in[i] <= '7'; ++k, ++i)
              value = value * 8 + (in[i] - '0');
            out.push_back(static_cast<char>(value & 0xFF));
          } else {
            out.push_back(static_cast<char>(e));
          }
      }
      continue;
    }
    if (b == '(') {
      if (level == kMaxStringNesting) return recoverable();
      ++level;
      out.push_back('(');
      ++i;
      continue;
    }
    if (b == ')') {
      ++i;
      if (level == 0) return CorvaneParsed<std::string>{std::move(out), i};
      --level;
      out.push_back(')');
      continue;
    }
    // A run of ordinary bytes, or an end of line kept as it is.
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return recoverable();
}

R<std::string> hex_string_at(ByteView in, std::size_t pos) {
  if (pos >= in.size() || in[pos] != '<') return recoverable();
  std::size_t i = pos + 1;
  std::string out;
  int pending = -1;
  while (i < in.size()) {
    const std::uint8_t b = in[i];
    if (b == '>') {
      if (pending >= 0) out.push_back(static_cast<char>(pending << 4));
      return CorvaneParsed<std::string>{std::move(out), i + 1};
    }
    if (corvane_is_whitespace(b)) {
      ++i;
      continue;
    }
    const int v = hex_value(b);
    if (v < 0) return recoverable();
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + v));
      pending = -1;
    }
    ++i;
  }
  return recoverable();
}

R<CorvaneObjectId> object_id_at(ByteView in, std::size_t pos) {
  auto number = unsigned_digits<std::uint32_t>(in, pos);
  if (!number) return recoverable();
  std::size_t i = corvane_skip_space(in, number->second);
  auto generation = unsigned_digits<std::uint16_t>(in, i);
  if (!generation) return recoverable();
  i = corvane_skip_space(in, generation->second);
  return CorvaneParsed<CorvaneObjectId>{{number->first, generation->first}, i};
}

R<CorvaneObject> direct_at(ByteView in, std::size_t pos, std::uint64_t& budget, std::uint32_t depth);

R<CorvaneObject> nested_at(ByteView in, std::size_t pos, std::uint64_t& budget, std::uint32_t depth) {
  if (depth == 0) return hard();
  auto value = direct_at(in, pos, budget, depth - 1);
  if (!value) return value;
  value->end = corvane_skip_space(in, value->end);
  if (budget == 0) return hard();
  --budget;
  return value;
}

R<CorvaneArray> array_at(ByteView in, std::size_t pos, std::uint64_t& budget, std::uint32_t depth) {
  if (pos >= in.size() || in[pos] != '[') return recoverable();
  std::size_t i = corvane_skip_space(in, pos + 1);
  CorvaneArray items;
  for (;;) {
    auto member = nested_at(in, i, budget, depth);
    if (!member) {
      if (member.error() == Fail::Hard) return hard();
      break;
    }
    items.push_back(std::move(member->value));
    i = member->end;
  }
  if (i >= in.size() || in[i] != ']') return recoverable();
  return CorvaneParsed<CorvaneArray>{std::move(items), i + 1};
}

R<CorvaneDictionary> dictionary_at(ByteView in, std::size_t pos, std::uint64_t& budget, std::uint32_t depth) {
  if (!starts_with(in, pos, "<<")) return recoverable();
  std::size_t i = corvane_skip_space(in, pos + 2);
  CorvaneDictionary dict;
  for (;;) {
    auto key = name_at(in, i);
    if (!key) break;
    const std::size_t value_pos = corvane_skip_space(in, key->end);
    auto value = nested_at(in, value_pos, budget, depth);
    if (!value) {
      if (value.error() == Fail::Hard) return hard();
      return recoverable();
    }
    dict.set(std::move(key->value), std::move(value->value));
    i = value->end;
  }
  if (!starts_with(in, i, ">>")) return recoverable();
  return CorvaneParsed<CorvaneDictionary>{std::move(dict), i + 2};
}

R<CorvaneObject> direct_at(ByteView in, std::size_t pos, std::uint64_t& budget, std::uint32_t depth) {
  using O = CorvaneObject;
  if (pos >= in.size()) return recoverable();
  const std::uint8_t b = in[pos];
  if (starts_with(in, pos, "null")) return CorvaneParsed<O>{O::null(), pos + 4};
  if (starts_with(in, pos, "true")) return CorvaneParsed<O>{O::boolean(true), pos + 4};
  if (starts_with(in, pos, "false")) return CorvaneParsed<O>{O::boolean(false), pos + 5};
  if (is_digit(b)) {
    if (auto id = object_id_at(in, pos); id && id->end < in.size() && in[id->end] == 'R')
      return CorvaneParsed<O>{O::reference(id->value), id->end + 1};
  }
  if (is_digit(b) || b == '+' || b == '-' || b == '.') {
    if (auto real = real_at(in, pos)) return CorvaneParsed<O>{O::real(real->value), real->end};
    if (auto integer = integer_at(in, pos)) return CorvaneParsed<O>{O::integer(integer->value), integer->end};
    return recoverable();
  }
  switch (b) {
    case '/':
      if (auto name = name_at(in, pos)) return CorvaneParsed<O>{O::name(std::move(name->value)), name->end};
      return recoverable();
    case '(':
      if (auto s = literal_string_at(in, pos))
        return CorvaneParsed<O>{O::string(std::move(s->value), CorvaneStringFormat::Literal), s->end};
      return recoverable();
    case '<': {
      if (auto s = hex_string_at(in, pos))
        return CorvaneParsed<O>{O::string(std::move(s->value), CorvaneStringFormat::Hexadecimal), s->end};
      auto d = dictionary_at(in, pos, budget, depth);
      if (!d) return std::unexpected(d.error());
      return CorvaneParsed<O>{O::dictionary(std::move(d->value)), d->end};
    }
    case '[': {
      auto a = array_at(in, pos, budget, depth);
      if (!a) return std::unexpected(a.error());
      return CorvaneParsed<O>{O::array(std::move(a->value)), a->end};
    }
    default: return recoverable();
  }
}

// ---- Streams -----------------------------------------------------------------------

// The usable stream length: a direct Integer, or a reference that resolves
// to one.
std::optional<std::int64_t> stream_length(const CorvaneDictionary& dict, const CorvaneIndirectOptions& options) {
  const CorvaneObject* length = dict.find("Length");
  if (!length) return std::nullopt;
  if (auto* i = length->as_integer()) return *i;
  auto* ref = length->as_reference();
  if (!ref || !options.reader) return std::nullopt;
  CorvaneResolutionSet local;
  CorvaneResolutionSet& set = options.resolving ? *options.resolving : local;
  auto resolved = corvane_resolve_with_cycle_check(*options.reader, ref->number, ref->generation, set);
  if (!resolved) return std::nullopt;
  if (auto* i = resolved->second.as_integer()) return *i;
  return std::nullopt;
}

// Where the keyword `endobj` closes the object after a candidate boundary:
// space, then endobj at the end of the window or before white space.
bool endobj_follows(ByteView window, std::size_t pos) {
  const std::size_t i = corvane_skip_space(window, pos);
  if (!starts_with(window, i, "endobj")) return false;
  return i + 6 == window.size() || corvane_is_whitespace(window[i + 6]);
}

// The unique content length that an `endstream endobj` boundary gives, or
// nothing when there is none or more than one.
std::optional<std::size_t> search_boundary(ByteView window) {
  static constexpr std::string_view kEndstream = "endstream";
  if (window.size() < kEndstream.size()) return std::nullopt;
  std::optional<std::size_t> found;
  const auto* base = window.data();
  std::size_t p = 0;
  while (p + kEndstream.size() <= window.size()) {
    const void* hit = memmem(base + p, window.size() - p, kEndstream.data(), kEndstream.size());
    if (!hit) break;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    std::optional<std::size_t> length;
    if (p != 0) {
      if (p >= 2 && window[p - 2] == '\r' && window[p - 1] == '\n') {
        length = p - 2;
      } else if (window[p - 1] == '\r' || window[p - 1] == '\n') {
        length = p - 1;
      }
    }
    if (length && endobj_follows(window, p + kEndstream.size())) {
      if (found) return std::nullopt;
      found = *length;
    }
    ++p;
  }
  return found;
}

}  // namespace

// ---- Public recognisers --------------------------------------------------------------

bool CorvaneResolutionSet::contains(CorvaneObjectId id) const {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool corvane_is_whitespace(std::uint8_t b) {
  return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32;
}

std::size_t corvane_eol_length(ByteView in, std::size_t pos) {
  if (pos >= in.size()) return 0;
  if (in[pos] == '\r') return (pos + 1 < in.size() && in[pos + 1] == '\n') ? 2 : 1;
  return in[pos] == '\n' ? 1 : 0;
}

std::size_t corvane_skip_space(ByteView in, std::size_t pos) {
  std::size_t i = pos;
  while (i < in.size()) {
    const std::uint8_t b = in[i];
    if (corvane_is_whitespace(b)) {
      ++i;
      continue;
    }
    if (b != '%') break;
    // A comment counts only when its line ends.
    std::size_t j = i + 1;
    while (j < in.size() && in[j] != '\r' && in[j] != '\n') ++j;
    if (j >= in.size()) break;
    i = j + corvane_eol_length(in, j);
  }
  return i;
}

CorvaneParseResult<CorvaneObject> corvane_parse_direct_object(ByteView input, std::uint64_t& budget,
                                                              std::uint32_t depth) {
  return direct_at(input, 0, budget, depth);
}
CorvaneParseResult<CorvaneObject> corvane_parse_nested_object(ByteView input, std::uint64_t& budget,
                                                              std::uint32_t depth) {
  return nested_at(input, 0, budget, depth);
}
CorvaneParseResult<CorvaneDictionary> corvane_parse_dictionary(ByteView input, std::uint64_t& budget,
                                                               std::uint32_t depth) {
  return dictionary_at(input, 0, budget, depth);
}
CorvaneParseResult<CorvaneArray> corvane_parse_array(ByteView input, std::uint64_t& budget, std::uint32_t depth) {
  return array_at(input, 0, budget, depth);
}
CorvaneParseResult<std::string> corvane_parse_name(ByteView input) { return name_at(input, 0); }
CorvaneParseResult<std::string> corvane_parse_literal_string(ByteView input) { return literal_string_at(input, 0); }
CorvaneParseResult<std::string> corvane_parse_hex_string(ByteView input) { return hex_string_at(input, 0); }
CorvaneParseResult<std::int64_t> corvane_parse_integer(ByteView input) { return integer_at(input, 0); }
CorvaneParseResult<float> corvane_parse_real(ByteView input) { return real_at(input, 0); }
CorvaneParseResult<CorvaneObjectId> corvane_parse_object_id(ByteView input) { return object_id_at(input, 0); }

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> corvane_parse_indirect_object(
    ByteView in, const CorvaneIndirectOptions& options) {
  const auto fail = [&] { return std::unexpected(CorvaneError::indirect_object(options.offset)); };

  std::size_t i = corvane_skip_space(in, 0);
  auto id = object_id_at(in, i);
  if (!id || !starts_with(in, id->end, "obj")) return fail();
  i = corvane_skip_space(in, id->end + 3);
  if (options.expected && *options.expected != id->value)
    return std::unexpected(CorvaneError(CorvaneError::Kind::ObjectIdMismatch));

  CorvaneObject object;
  std::uint64_t budget = kValueBudget;
  auto dict = dictionary_at(in, i, budget, kMaxNesting);
  if (!dict && dict.error() == Fail::Hard) return fail();

  // Is it a stream? The dictionary, space, "stream", SP/HT, an end of line.
  std::size_t data_start = 0;
  bool is_stream = false;
  if (dict) {
    std::size_t k = corvane_skip_space(in, dict->end);
    if (starts_with(in, k, "stream")) {
      k += 6;
      while (k < in.size() && (in[k] == ' ' || in[k] == '\t')) ++k;
      if (const std::size_t eol = corvane_eol_length(in, k)) {
        is_stream = true;
        data_start = k + eol;
      }
    }
  }

  if (!is_stream) {
    if (dict) {
      object = CorvaneObject::dictionary(std::move(dict->value));
      i = dict->end;
    } else {
      std::uint64_t direct_budget = kValueBudget;
      auto direct = direct_at(in, i, direct_budget, kMaxNesting);
      if (!direct) return fail();
      object = std::move(direct->value);
      i = direct->end;
    }
  } else {
    const std::optional<std::int64_t> length = stream_length(dict->value, options);
    if (!length) {
      CorvaneStream s{std::move(dict->value), {}, data_start};
      object = CorvaneObject::stream(std::move(s));
      i = data_start;
    } else {
      if (*length < 0) return fail();
      const auto wanted = static_cast<std::uint64_t>(*length);
      bool done = false;
      if (wanted <= in.size() - data_start) {
        std::size_t k = data_start + static_cast<std::size_t>(wanted);
        k += corvane_eol_length(in, k);
        if (starts_with(in, k, "endstream")) {
          if (options.content_budget && !options.content_budget->draw(wanted)) return fail();
          Bytes content(in.begin() + static_cast<std::ptrdiff_t>(data_start),
                        in.begin() + static_cast<std::ptrdiff_t>(data_start + wanted));
          object = CorvaneObject::stream(corvane_stream_new(std::move(dict->value), std::move(content)));
          i = k + 9;
          done = true;
        }
      }
      if (!done) {
        if (!options.boundary_search) return fail();
        std::size_t window_end = in.size();
        if (options.tail_length) window_end = *options.tail_length > in.size() ? 0 : in.size() - *options.tail_length;
        const ByteView window =
            window_end > data_start ? in.subspan(data_start, window_end - data_start) : ByteView{};
        auto found = search_boundary(window);
        if (!found) return fail();
        if (options.content_budget && !options.content_budget->draw(*found)) return fail();
        Bytes content(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(*found));
        if (support::log_enabled())
          support::log_warn(kTarget, fmt::format("Stream Length is {}, but the unambiguous object boundary gives {} "
                                                 "bytes; using the recovered length.",
                                                 *length, *found));
        object = CorvaneObject::stream(corvane_stream_new(std::move(dict->value), std::move(content)));
        // Continue after that endstream.
        std::size_t k = data_start + *found;
        k += corvane_eol_length(in, k);
        i = k + 9;
      }
    }
  }

  i = corvane_skip_space(in, i);
  if (starts_with(in, i, "endobj")) i = corvane_skip_space(in, i + 6);
  return std::pair{id->value, std::move(object)};
}

}  // namespace sarnitex::corvane
