#pragma once
// The cross-reference sections that end every saved file: a classic table
// (its trailer is the caller's) or a cross-reference stream (which carries
// the trailer and writes the closing startxref lines itself).
#include <cstdint>
#include <map>

#include "cos/object.hpp"
#include "cos/xref.hpp"

namespace sarnitex::cos {

// One row of a classic table; free entries carry offset 0.
struct XrefTableEntry {
  std::uint64_t offset = 0;
  std::uint16_t generation = 0;
  bool in_use = false;

  bool operator==(const XrefTableEntry&) const = default;
};

using XrefTableEntries = std::map<std::uint32_t, XrefTableEntry>;
using XrefStreamEntries = std::map<std::uint32_t, XrefEntry>;

// "xref\n" and the subsections, without a trailer. With `include_object_zero`
// the free head (offset 0, generation 65535) goes first.
void write_xref_table(Bytes& out, const XrefTableEntries& entries, bool include_object_zero);

// The cross-reference stream as object `own_number` (generation 0) at
// base_offset + out.size(), then "\nstartxref\n{}\n%%EOF\n". Sets /Size in
// the caller's trailer to own_number + 1; the stream's dictionary is a copy
// of the trailer with /Type, /Size, /W, /Index, /Filter and /DecodeParms.
void write_xref_stream(Bytes& out, std::uint64_t base_offset, Dictionary& trailer, XrefStreamEntries entries,
                       std::uint32_t own_number);

}  // namespace sarnitex::cos
