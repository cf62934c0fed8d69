#include "cos/generation.hpp"

#include <fmt/format.h>

#include "cos/parser.hpp"
#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cos {

std::optional<std::uint16_t> read_object_header(ByteView source, std::uint32_t number, std::uint64_t offset) {
  if (offset >= source.size()) return std::nullopt;
  const auto at = static_cast<std::size_t>(offset);
  const ByteView window = source.subspan(at, std::min<std::size_t>(128, source.size() - at));
  Lexer lx(window);
  lx.skip_whitespace();
  const ByteView a = lx.read_token();
  lx.skip_whitespace();
  const ByteView b = lx.read_token();
  auto valid = [](ByteView t) { return support::is_valid_utf8(support::as_chars(t)); };
  if (!valid(a) || !valid(b)) return std::nullopt;
  const auto n = parse_unsigned_token(a);
  const auto g = parse_unsigned_token(b);
  if (!n || *n > 0xFFFFFFFFull || !g || *g > 0xFFFF) return std::nullopt;
  if (*n != number || !lx.expect_keyword("obj")) return std::nullopt;
  return static_cast<std::uint16_t>(*g);
}

std::optional<std::uint16_t> header_generation(ByteView source, std::uint64_t header_offset, std::uint32_t number,
                                               const XrefEntry& entry) {
  if (!entry.is_in_use()) return std::nullopt;
  if (auto g = read_object_header(source, number, entry.offset)) return g;
  if (header_offset != 0) {
    if (auto shifted = support::checked_add(entry.offset, header_offset))
      return read_object_header(source, number, *shifted);
  }
  return std::nullopt;
}

bool check_header_generation(ByteView source, std::uint64_t header_offset, std::uint32_t number,
                             const XrefEntry& entry, GenerationNotes& state) {
  if (!entry.is_in_use()) return true;
  if (state.noted.contains(number)) return true;
  const auto h = header_generation(source, header_offset, number, entry);
  if (!h || *h == entry.generation) return true;
  if (state.noted.size() >= kMaxGenerationNotes) {
    state.notes.push_back("additional xref/header generation disagreements omitted after 256 objects");
    return false;
  }
  state.noted.insert(number);
  state.notes.push_back(fmt::format("object {}: xref generation {} disagrees with object header generation {}", number,
                                    entry.generation, *h));
  return true;
}

}  // namespace sarnitex::cos
