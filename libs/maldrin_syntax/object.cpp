#include "maldrin_syntax/object.hpp"

#include <algorithm>
#include <cmath>

#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_syntax {

namespace {

bool same_bytes(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

}  // namespace

bool SyntaxArray::equals(const SyntaxArray& o) const { return same_bytes(bytes_, o.bytes_); }

bool SyntaxStream::equals(const SyntaxStream& o) const {
  return dict_.equals(o.dict_) && same_bytes(data_, o.data_);
}

bool SyntaxDict::equals(const SyntaxDict& other) const { return same_bytes(bytes(), other.bytes()); }

bool SyntaxObject::equals(const SyntaxObject& other) const {
  if (kind() != other.kind()) return false;
  return std::visit(
      [&](const auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        const A& b = std::get<A>(other.value_);
        if constexpr (std::is_same_v<A, SyntaxNull>) {
          return true;
        } else if constexpr (std::is_same_v<A, bool> || std::is_same_v<A, SyntaxNumber>) {
          return a == b;
        } else {
          return a.equals(b);
        }
      },
      value_);
}

std::optional<SyntaxObject> SyntaxReader::parse_object(const SyntaxContext& context) {
  if (eof()) {
    at_end = true;
    return std::nullopt;
  }
  const std::uint64_t start = pos;
  const std::uint8_t b = data[pos];
  switch (b) {
    case '[': {
      auto a = parse_array(context);
      if (!a) return std::nullopt;
      return SyntaxObject(std::move(*a));
    }
    case '(': {
      auto s = parse_string(context);
      if (!s) return std::nullopt;
      return SyntaxObject(std::move(*s));
    }
    case '<': {
      if (remaining() < 2) {
        at_end = true;
        return std::nullopt;
      }
      if (data[pos + 1] != '<') {
        auto s = parse_string(context);
        if (!s) return std::nullopt;
        return SyntaxObject(std::move(*s));
      }
      SyntaxReader copy = *this;
      auto dict = copy.parse_dict(context, kDictOpen, kDictClose);
      const std::uint64_t after_dict = copy.pos;
      copy.skip_whitespace_and_comments();
      if (copy.at_end) at_end = true;
      if (!dict) return std::nullopt;
      if (copy.looking_at("stream")) {
        // The stream reader reads its dictionary from the "<<" again; that
        // reading is the one just made, so it is handed over rather than
        // repeated.
        pos = after_dict;
        auto stream = parse_stream_after_dict(*dict, start);
        if (!stream) return std::nullopt;
        return SyntaxObject(std::move(*stream));
      }
      pos = copy.pos;
      return SyntaxObject(std::move(*dict));
    }
    case '/': {
      auto n = parse_name();
      if (!n) return std::nullopt;
      return SyntaxObject(std::move(*n));
    }
    case 't':
    case 'f': {
      auto v = bool_value();
      if (!v) return std::nullopt;
      return SyntaxObject(*v);
    }
    case 'n':
      if (!match_literal("null")) return std::nullopt;
      return SyntaxObject(SyntaxNull{});
    case '+':
    case '-':
    case '.':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = parse_syntax_number();
      if (!n) {
        pos = start;
        return std::nullopt;
      }
      return SyntaxObject(*n);
    }
    default:
      break;
  }
  if (!is_regular(b)) return std::nullopt;
  skip_regular_run();
  return SyntaxObject(SyntaxNull{});
}

namespace {

std::optional<SyntaxObjRef> two_numbers_and(SyntaxReader& r, std::string_view keyword) {
  const std::uint64_t start = r.pos;
  auto first = r.parse_number<std::int32_t>();
  if (!first) {
    r.pos = start;
    return std::nullopt;
  }
  r.skip_whitespace_and_comments();
  const std::uint64_t second_start = r.pos;
  auto second = r.parse_number<std::int32_t>();
  if (!second) {
    r.pos = second_start;
    return std::nullopt;
  }
  r.skip_whitespace_and_comments();
  if (keyword.size() == 1) {
    if (r.eof() || r.data[r.pos] != static_cast<std::uint8_t>(keyword[0])) return std::nullopt;
    ++r.pos;
  } else {
    const std::uint64_t at = r.pos;
    if (!r.match_literal(keyword)) {
      r.pos = at;
      return std::nullopt;
    }
  }
  // The numbers keep their 32-bit pattern: -1 becomes 4294967295.
  return SyntaxObjRef{static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*second)};
}

}  // namespace

std::optional<SyntaxObjRef> SyntaxReader::parse_ref() { return two_numbers_and(*this, "R"); }

std::optional<SyntaxObjRef> SyntaxReader::parse_object_id() { return two_numbers_and(*this, "obj"); }

std::optional<SyntaxArray> SyntaxReader::parse_array(const SyntaxContext& context) {
  const std::uint64_t start = pos;
  if (!skip_array(context.plain_syntax())) {
    pos = start;
    return std::nullopt;
  }
  return SyntaxArray(context, data.subspan(start + 1, pos - start - 2));
}

std::optional<SyntaxRect> SyntaxReader::parse_rect(const SyntaxContext& context) {
  auto array = parse_array(context);
  if (!array) return std::nullopt;
  SyntaxArrayIter it = array->iter();
  float v[4];
  for (float& f : v) {
    auto e = it.next<float>();
    if (!e) return std::nullopt;
    f = *e;
  }
  const double a = v[0], b = v[1], c = v[2], d = v[3];
  return SyntaxRect{std::fmin(a, c), std::fmin(b, d), std::fmax(a, c), std::fmax(b, d)};
}

std::optional<std::variant<SyntaxObject, SyntaxObjRef>> SyntaxArrayIter::next_or_ref() {
  reader_.skip_whitespace_and_comments();
  if (reader_.eof()) {
    reader_.at_end = true;
    return std::nullopt;
  }
  const std::uint64_t start = reader_.pos;
  if (auto ref = reader_.parse_ref()) return std::variant<SyntaxObject, SyntaxObjRef>(*ref);
  reader_.pos = start;
  auto obj = reader_.parse_object(context_);
  if (!obj) {
    reader_.pos = start;
    return std::nullopt;
  }
  return std::variant<SyntaxObject, SyntaxObjRef>(std::move(*obj));
}

std::optional<F32Pair> SyntaxArrayIter::next_pair() {
  reader_.skip_whitespace_and_comments();
  if (reader_.eof()) {
    reader_.at_end = true;
    return std::nullopt;
  }
  const std::uint64_t start = reader_.pos;
  auto first = next<float>();
  if (!first) {
    reader_.pos = start;
    return std::nullopt;
  }
  reader_.skip_whitespace_and_comments();
  auto second = next<float>();
  if (!second) {
    reader_.pos = start;
    return std::nullopt;
  }
  return F32Pair{*first, *second};
}

}  // namespace sarnitex::maldrin_syntax
