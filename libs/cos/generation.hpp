#pragma once
// Object headers and their generations, checked against cross-reference
// entries.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cos/xref.hpp"

namespace sarnitex::cos {

// At most this many disagreements are noted per reading.
inline constexpr std::size_t kMaxGenerationNotes = 256;

// The generation of "n g obj" at `offset`, read within 128 bytes.
std::optional<std::uint16_t> read_object_header(ByteView source, std::uint32_t number, std::uint64_t offset);

// The header generation of an InUse entry: at its offset, else (with a
// header offset) at its offset plus the header offset.
std::optional<std::uint16_t> header_generation(ByteView source, std::uint64_t header_offset, std::uint32_t number,
                                               const XrefEntry& entry);

// What one reading's checks share: the numbers noted and the notes.
struct GenerationNotes {
  std::set<std::uint32_t> noted;
  std::vector<std::string> notes;
};

// Notes a disagreement between an InUse entry and its object header;
// false once the notes are full (checking should stop).
bool check_header_generation(ByteView source, std::uint64_t header_offset, std::uint32_t number,
                             const XrefEntry& entry, GenerationNotes& state);

}  // namespace sarnitex::cos
