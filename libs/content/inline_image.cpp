#include "content/inline_image.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "content/renderer_lexer.hpp"
#include "cos/parser.hpp"
#include "support/numeric.hpp"
#include "support/pdf_chars.hpp"

namespace sarnitex::content {

using support::is_pdf_regular;
using support::is_pdf_whitespace;

namespace {

// A keyword or EI at [at, at + 2) ends properly: the content ends right
// after it, or white space or a delimiter follows.
bool ends_properly(ByteView c, std::size_t after) { return after >= c.size() || !is_pdf_regular(c[after]); }

bool pair_at(ByteView c, std::size_t at, char a, char b) {
  return at < c.size() && c.size() - at >= 2 && c[at] == static_cast<std::uint8_t>(a) &&
         c[at + 1] == static_cast<std::uint8_t>(b);
}

// "EI" at `at` that ends properly.
bool ei_at(ByteView c, std::size_t at) { return pair_at(c, at, 'E', 'I') && ends_properly(c, at + 2); }

void skip_whitespace_and_comments(ByteView c, std::size_t& p) {
  while (p < c.size()) {
    if (is_pdf_whitespace(c[p])) {
      ++p;
    } else if (c[p] == '%') {
      while (p < c.size() && c[p] != '\r' && c[p] != '\n') ++p;
    } else {
      break;
    }
  }
}

// The value under the full key, else under its abbreviation.
const cos::Object* either(const cos::Dictionary& d, std::string_view full, std::string_view abbreviation) {
  if (const cos::Object* o = d.get(full)) return o;
  return d.get(abbreviation);
}

// An Integer, or a finite Real without fraction, in range of int64.
std::optional<std::int64_t> whole_number(const cos::Object& o) {
  if (auto i = o.as_integer()) return i;
  if (auto r = o.as_real()) {
    if (!std::isfinite(*r) || std::trunc(*r) != *r) return std::nullopt;
    if (*r < -9.2e18 || *r > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*r);
  }
  return std::nullopt;
}

// The dictionary has no filter: neither Filter nor F, or only null or an
// empty array.
bool has_no_filter(const cos::Dictionary& d) {
  for (std::string_view key : {"Filter", "F"}) {
    const cos::Object* f = d.get(key);
    if (!f || f->is_null()) continue;
    if (const cos::Array* a = f->as_array(); a && a->empty()) continue;
    return false;
  }
  return true;
}

// The data length that width, height, colour space and bit depth declare.
std::optional<std::uint64_t> declared_size(const cos::Dictionary& d) {
  if (!has_no_filter(d)) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPairs = {{
      {"Width", "W"}, {"Height", "H"}, {"ColorSpace", "CS"}, {"BitsPerComponent", "BPC"}, {"ImageMask", "IM"}}};
  for (const auto& [full, abbreviation] : kPairs) {
    const cos::Object* a = d.get(full);
    const cos::Object* b = d.get(abbreviation);
    if (a && b && !a->eq(*b)) return std::nullopt;
  }
  auto positive = [](const cos::Object* o) -> std::optional<std::uint64_t> {
    if (!o) return std::nullopt;
    auto v = whole_number(*o);
    if (!v || *v <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
  };
  const auto width = positive(either(d, "Width", "W"));
  const auto height = positive(either(d, "Height", "H"));
  if (!width || !height) return std::nullopt;
  bool mask = false;
  if (const cos::Object* im = either(d, "ImageMask", "IM"); im && !im->is_null()) {
    auto b = im->as_bool();
    if (!b) return std::nullopt;
    mask = *b;
  }
  const cos::Object* bpc_object = either(d, "BitsPerComponent", "BPC");
  std::uint64_t components = 1;
  std::uint64_t bits = 1;
  if (mask) {
    if (bpc_object && bpc_object->as_integral() != std::optional<std::int64_t>(1)) return std::nullopt;
  } else {
    const cos::Object* cs = either(d, "ColorSpace", "CS");
    if (!cs) return std::nullopt;
    std::uint64_t max_bits = 16;
    if (cs->is_name("G") || cs->is_name("DeviceGray")) {
      components = 1;
    } else if (cs->is_name("RGB") || cs->is_name("DeviceRGB")) {
      components = 3;
    } else if (cs->is_name("CMYK") || cs->is_name("DeviceCMYK")) {
      components = 4;
    } else if (const cos::Array* a = cs->as_array();
               a && a->size() == 4 && ((*a)[0].is_name("I") || (*a)[0].is_name("Indexed"))) {
      components = 1;
      max_bits = 8;
    } else {
      return std::nullopt;
    }
    if (!bpc_object) return std::nullopt;
    const auto b = bpc_object->as_integral();
    if (!b || (*b != 1 && *b != 2 && *b != 4 && *b != 8 && *b != 16)) return std::nullopt;
    bits = static_cast<std::uint64_t>(*b);
    if (bits > max_bits) return std::nullopt;
  }
  auto row_bits = support::checked_mul<std::uint64_t>(*width, components);
  if (row_bits) row_bits = support::checked_mul<std::uint64_t>(*row_bits, bits);
  if (!row_bits) return std::nullopt;
  const std::uint64_t row_bytes = *row_bits / 8 + (*row_bits % 8 != 0 ? 1 : 0);
  return support::checked_mul<std::uint64_t>(*height, row_bytes);
}

// The end of data of a declared length: the data end lies before the end
// of the content, white space may follow, then an EI that ends properly.
// With `check_last_byte`, data directly followed by EI must not end in
// white space.
std::optional<InlineImageEnd> end_after_declared(ByteView c, std::size_t data_start, std::uint64_t length,
                                                 bool check_last_byte) {
  const auto data_end = support::checked_add<std::uint64_t>(data_start, length);
  if (!data_end || *data_end >= c.size()) return std::nullopt;
  std::size_t p = static_cast<std::size_t>(*data_end);
  while (p < c.size() && is_pdf_whitespace(c[p])) ++p;
  if (p >= c.size()) return std::nullopt;
  if (!ei_at(c, p)) return std::nullopt;
  if (check_last_byte && p == *data_end && p > data_start && is_pdf_whitespace(c[p - 1])) return std::nullopt;
  return InlineImageEnd{static_cast<std::size_t>(*data_end), p + 2};
}

// L, else Length, as a length of 0 or more.
std::optional<std::uint64_t> declared_length(const cos::Dictionary& d) {
  const cos::Object* o = either(d, "L", "Length");
  if (!o) return std::nullopt;
  auto v = whole_number(*o);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

// The end marker of the first filter: ">" for ASCIIHex, "~>" for ASCII85.
std::string_view end_marker(const cos::Dictionary& d) {
  const cos::Object* f = either(d, "Filter", "F");
  if (!f) return {};
  if (const cos::Array* a = f->as_array()) {
    if (a->empty()) return {};
    f = &(*a)[0];
  }
  if (f->is_name("AHx") || f->is_name("ASCIIHexDecode")) return ">";
  if (f->is_name("A85") || f->is_name("ASCII85Decode")) return "~>";
  return {};
}

// "BI" at `at` that ends properly within [.., limit): followed by white
// space or a delimiter, or reaching `limit` itself.
bool bi_within(ByteView c, std::size_t at, std::size_t limit) {
  if (limit - at < 2 || c[at] != 'B' || c[at + 1] != 'I') return false;
  return at + 2 == limit || !is_pdf_regular(c[at + 2]);
}

// Whether the bytes between a candidate's end and the next candidate's
// data end show that the candidate really ended the image: nothing binary
// there, or another inline image begins.
bool candidate_taken(ByteView c, std::size_t from, std::size_t to) {
  bool binary = false;
  for (std::size_t i = from; i < to; ++i)
    if (c[i] >= 0x80) {
      binary = true;
      break;
    }
  if (!binary) return true;
  if (bi_within(c, from, to)) return true;
  for (std::size_t i = from; i + 1 < to; ++i)
    if (is_pdf_whitespace(c[i]) && bi_within(c, i + 1, to)) return true;
  return false;
}

InlineImage image_of(cos::Dictionary dictionary, ByteView c, std::size_t data_start, std::size_t data_end) {
  InlineImage image;
  image.dictionary = std::move(dictionary);
  if (data_end > data_start) image.data.assign(c.begin() + static_cast<std::ptrdiff_t>(data_start),
                                               c.begin() + static_cast<std::ptrdiff_t>(data_end));
  return image;
}

}  // namespace

std::optional<InlineImageEnd> find_inline_image_end(ByteView c, std::size_t start, std::string_view marker) {
  if (start >= c.size()) return std::nullopt;
  if (ei_at(c, start)) return InlineImageEnd{start, start + 2};
  // Every candidate is an "EI" at p + 1 for some p >= start.
  std::size_t search = start + 1;
  while (search + 2 <= c.size()) {
    const void* hit = std::memchr(c.data() + search, 'E', c.size() - search - 1);
    if (!hit) break;
    const std::size_t e = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - c.data());
    search = e + 1;
    if (c[e + 1] != 'I' || !ends_properly(c, e + 2)) continue;
    const std::size_t p = e - 1;
    if (is_pdf_whitespace(c[p])) return InlineImageEnd{p, e + 2};
    if (!marker.empty() && p + 1 - start >= marker.size() &&
        std::memcmp(c.data() + p + 1 - marker.size(), marker.data(), marker.size()) == 0)
      return InlineImageEnd{p + 1, e + 2};
  }
  return std::nullopt;
}

InlineImageRead read_inline_image(ByteView c, std::size_t bi, std::size_t after_bi) {
  return detail::read_inline_image_with(c, bi, after_bi, &lex_inline_image);
}

InlineImageRead detail::read_inline_image_with(ByteView c, std::size_t bi, std::size_t after_bi, FirstReader first) {
  InlineImageRead out;
  if (after_bi > c.size()) after_bi = c.size();
  if (bi > after_bi) bi = after_bi;

  // The dictionary, up to ID.
  cos::Dictionary dictionary;
  std::size_t p = after_bi;
  std::optional<std::size_t> data_start;
  std::optional<std::size_t> failed_at;  // where the entry that failed begins
  for (;;) {
    skip_whitespace_and_comments(c, p);
    if (p >= c.size()) {
      // The content ends where a key should be: the entries read so far, no data.
      out.image = InlineImage{std::move(dictionary), {}};
      out.end = c.size();
      return out;
    }
    if (pair_at(c, p, 'I', 'D') && ends_properly(c, p + 2)) {
      data_start = std::min(p + 3, c.size());
      break;
    }
    const std::size_t entry = p;
    cos::Lexer lexer(c, p);
    auto key = cos::parse_object(lexer);
    const cos::Name* name = key ? key->as_name() : nullptr;
    if (!name) {
      failed_at = entry;
      break;
    }
    lexer.values_parsed = 0;
    auto value = cos::parse_object(lexer);
    if (!value) {
      failed_at = entry;
      break;
    }
    dictionary.set(std::string_view(name->bytes), std::move(*value));
    p = lexer.position;
  }

  // The renderer's lexer reads the image first.
  if (auto lexed = first ? first(c.subspan(bi)) : std::nullopt) {
    const std::size_t data_begin = bi + lexed->data_start;
    std::size_t data_end = bi + lexed->data_end;
    std::size_t end = bi + lexed->after;
    while (end > data_end && is_pdf_whitespace(c[end - 1])) --end;
    if (end - data_end >= 2 && c[end - 2] == 'E' && c[end - 1] == 'I') {
      if (end - 2 == data_end && data_end > data_begin && is_pdf_whitespace(c[data_end - 1])) --data_end;
      out.end = end;
      if (failed_at) {
        out.repaired = 1;
      } else {
        out.image = image_of(std::move(dictionary), c, data_begin, data_end);
      }
      return out;
    }
  }

  // The reader's own rules.
  out.repaired = 1;
  if (failed_at) {
    auto found = find_inline_image_end(c, *failed_at, {});
    out.end = found ? found->end : c.size();
    return out;
  }
  const std::size_t start = *data_start;
  std::optional<InlineImageEnd> taken;
  if (auto size = declared_size(dictionary)) taken = end_after_declared(c, start, *size, true);
  if (!taken)
    if (auto length = declared_length(dictionary)) taken = end_after_declared(c, start, *length, false);
  if (!taken) {
    const std::string_view marker = end_marker(dictionary);
    auto candidate = find_inline_image_end(c, start, marker);
    while (candidate) {
      auto next = find_inline_image_end(c, candidate->end, marker);
      if (!next || candidate_taken(c, candidate->end, std::max(candidate->end, next->data_end))) break;
      candidate = next;
    }
    taken = candidate ? candidate : InlineImageEnd{c.size(), c.size()};
  }
  out.image = image_of(std::move(dictionary), c, start, taken->data_end);
  out.end = taken->end;
  return out;
}

}  // namespace sarnitex::content
