#pragma once
// CCITT Group 3 and Group 4 fax decoding (ITU-T T.4 and T.6) into rows of
// packed bits.
#include <cstdint>

#include "support/bytes.hpp"

namespace sarnitex::filters {

enum class CcittCoding { Group3OneD, Group3TwoD, Group4 };

struct CcittDecoderSettings {
  CcittCoding coding = CcittCoding::Group4;
  std::uint32_t k = 0;          // Group 3 two-dimensional: the K parameter
  std::uint32_t columns = 1728; // 1 to 1,048,576
  std::uint32_t rows = 0;       // rows to decode at most
  bool end_of_line = false;
  bool end_of_block = true;
  bool black_is_1 = false;
  bool byte_align = false;
};

// Writes rows of ceil(columns / 8) bytes, the first sample in the most
// significant bit, black as 0 (1 when black_is_1), pad bits 0. Decoding
// stops after the requested rows, at the end of the data, at an
// end-of-block code, or at a coding fault; the rows written until then are
// returned (a fault never throws). A row that was partly decoded when a
// fault came is kept, white from the last decoded position on.
support::Bytes ccitt_fax_decode(support::ByteView data, const CcittDecoderSettings& settings);

}  // namespace sarnitex::filters
