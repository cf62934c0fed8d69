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
