// Bare CFF programs: arbitrary bytes opened, every glyph drawn (up to a
// bound), names, encoding and CIDs looked up.
#include <cstddef>
#include <cstdint>

#include "maldrin_interpret/font/cff.hpp"

namespace mi = sarnitex::maldrin_interpret;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto program = mi::CffProgram::open(sarnitex::support::SharedBytes(sarnitex::support::Bytes(data, data + size)));
  if (!program) return 0;
  for (std::uint32_t g = 0; g < program->glyph_count() && g < 64; ++g) {
    (void)program->glyph(g);
    (void)program->glyph_name(g);
    (void)program->charset_id(g);
  }
  (void)program->glyph(program->glyph_count());
  (void)program->glyph_by_name("A");
  for (unsigned code = 0; code < 256; code += 17) (void)program->glyph_for_code(static_cast<std::uint8_t>(code));
  (void)program->glyph_for_cid(1);
  return 0;
}
