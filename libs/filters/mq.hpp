#pragma once
// The MQ arithmetic encoder of JBIG2 (ITU-T T.88 Annex E) and the integer
// and symbol-ID encoders built on it (the inverses of T.88 Annex A).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/bytes.hpp"

namespace sarnitex::filters {

// One context state: the probability table index (0 to 46) in the low 7
// bits and the more probable symbol in the top bit. All states start at 0.
using MqState = std::uint8_t;

// One row of the probability table: the LPS probability, the next index
// after an MPS and after an LPS, and whether an LPS swaps the MPS.
struct MqQeRow {
  std::uint16_t qe;
  std::uint8_t nmps;
  std::uint8_t nlps;
  std::uint8_t switch_mps;
};

// The probability estimation table of the MQ coder (T.88 Table E.1).
inline constexpr std::array<MqQeRow, 47> kMqQeTable{{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

class MqEncoder {
 public:
  MqEncoder();

  // Codes one decision (0 or 1) in the given context state.
  void encode(MqState& state, unsigned bit);

  // Terminates the code and returns it; the coded data always ends with the
  // two bytes FF AC. The encoder is spent afterwards.
  support::Bytes flush();

 private:
  void renormalise();
  void byte_out();

  std::uint32_t a_ = 0x8000;
  std::uint32_t c_ = 0;
  unsigned ct_ = 12;
  support::Bytes out_;  // starts with a placeholder for the byte before the first
};

// The 512 context states of one integer coding procedure (IADH, IADW, IAEX,
// IADT, IAFS, IADS, IAIT).
struct Jbig2IntegerContexts {
  std::array<MqState, 512> states{};
};

// Codes a value, or out-of-band when `value` is empty.
void encode_jbig2_integer(Jbig2IntegerContexts& contexts, MqEncoder& encoder, std::optional<std::int32_t> value);

// The 2^code_length context states of the symbol-ID procedure (IAID).
struct Jbig2SymbolIdContexts {
  explicit Jbig2SymbolIdContexts(unsigned code_length)
      : code_length(code_length), states(std::size_t{1} << code_length, 0) {}
  unsigned code_length;
  std::vector<MqState> states;
};

// Codes a symbol ID in code_length bits, most significant first.
void encode_jbig2_symbol_id(Jbig2SymbolIdContexts& contexts, MqEncoder& encoder, std::uint32_t id);

}  // namespace sarnitex::filters
