// sfnt faces: arbitrary bytes opened as a face, their 'cmap' subtables read
// and looked up, their 'post' names read, a few glyphs drawn and measured.
#include <cstddef>
#include <cstdint>

#include "maldrin_interpret/font/sfnt.hpp"

namespace mi = sarnitex::maldrin_interpret;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sarnitex::support::ByteView bytes(data, size);
  // The tables are read on their own too, so damage that stops a face from
  // opening still reaches them.
  for (const auto& t : mi::read_cmap_subtables(bytes)) {
    for (std::uint32_t c : {0u, 0x20u, 0x41u, 0xF041u, 0xFFFFu, 0x1F600u}) (void)mi::cmap_lookup(t, c);
    bool def = false;
    (void)mi::cmap_variant_lookup(t, 0x2000, 0xFE00, def);
  }
  (void)mi::post_glyph_names(bytes);
  auto program = mi::OpenTypeProgram::open(sarnitex::support::SharedBytes(sarnitex::support::Bytes(data, data + size)), 0);
  if (!program) return 0;
  if (auto cmap = program->table("cmap"))
    for (const auto& t : mi::read_cmap_subtables(*cmap)) (void)mi::cmap_lookup(t, 0x41);
  (void)mi::post_glyph_names(*program);
  for (std::uint32_t g = 0; g < program->glyph_count() && g < 16; ++g) {
    (void)program->glyph_outline(g);
    (void)program->advance_width(g);
  }
  return 0;
}
