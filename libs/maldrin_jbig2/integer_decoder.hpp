#pragma once
// Arithmetic-coded integers and symbol numbers of symbol dictionaries and
// text regions. Each decoder is a context list of its own; all of them draw
// their decisions from the one arithmetic decoder of the segment they read.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"

namespace sarnitex::maldrin_jbig2 {

// One kind of integer (a height delta, a strip offset, ...): 512 contexts,
// all 0 when made. Two kinds never share a decoder.
class IntegerDecoder {
 public:
  // The next integer, or nothing for out-of-band. Never fails; updates the
  // contexts in place and allocates nothing.
  std::optional<std::int32_t> decode(ArithmeticDecoder& decoder) {
    unsigned prev = 1;
    auto bit = [&]() {
      const unsigned d = decoder.decode(contexts_[prev]);
      prev = prev < 256 ? (prev << 1) | d : (((prev << 1) | d) & 511) | 256;
      return d;
    };
    const unsigned sign = bit();
    unsigned bits = 2;
    std::uint32_t offset = 0;
    if (bit() != 0) {
      if (bit() == 0) {
        bits = 4;
        offset = 4;
      } else if (bit() == 0) {
        bits = 6;
        offset = 20;
      } else if (bit() == 0) {
        bits = 8;
        offset = 84;
      } else if (bit() == 0) {
        bits = 12;
        offset = 340;
      } else {
        bits = 32;
        offset = 4436;
      }
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i) value = (value << 1) | bit();
    value += offset;
    if (sign != 0 && value == 0) return std::nullopt;
    return static_cast<std::int32_t>(sign != 0 ? 0u - value : value);
  }

  const std::array<Context, 512>& contexts() const { return contexts_; }

 private:
  std::array<Context, 512> contexts_{};
};

// Symbol numbers of `code_length` bits (the ceiling of log2 of the number of
// symbols, 0 below two symbols): 2^code_length contexts, all 0 when made.
class SymbolIdDecoder {
 public:
  explicit SymbolIdDecoder(unsigned code_length)
      : contexts_(std::size_t{1} << code_length), code_length_(code_length) {}

  // A number below 2^code_length; whether such a symbol exists is the
  // caller's check. Never fails.
  std::uint32_t decode(ArithmeticDecoder& decoder) {
    std::uint32_t prev = 1;
    for (unsigned i = 0; i < code_length_; ++i) prev = (prev << 1) | decoder.decode(contexts_[prev]);
    return prev - (std::uint32_t{1} << code_length_);
  }

  unsigned code_length() const { return code_length_; }
  const std::vector<Context>& contexts() const { return contexts_; }

 private:
  std::vector<Context> contexts_;
  unsigned code_length_;
};

// The integer and symbol-ID decoders of a text region, or of a symbol
// dictionary's refinement and aggregate coding, every context 0 when made.
// They live as long as the region or the dictionary that made them.
struct TextRegionDecoders {
  explicit TextRegionDecoders(unsigned symbol_code_length) : iaid(symbol_code_length) {}

  IntegerDecoder iadt;   // strip deltas
  IntegerDecoder iafs;   // first symbol instance offsets
  IntegerDecoder iads;   // later instance offsets
  IntegerDecoder iait;   // instance T within a strip
  IntegerDecoder iari;   // refinement flags
  IntegerDecoder iardw;  // refinement width deltas
  IntegerDecoder iardh;  // refinement height deltas
  IntegerDecoder iardx;  // refinement x offsets
  IntegerDecoder iardy;  // refinement y offsets
  SymbolIdDecoder iaid;  // symbol numbers
};

}  // namespace sarnitex::maldrin_jbig2
