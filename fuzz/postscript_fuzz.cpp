// PostScript calculator programs: arbitrary bytes parsed as a program and
// run on inputs taken from the data's first bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "maldrin_interpret/postscript.hpp"

namespace mi = sarnitex::maldrin_interpret;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto program = mi::parse_postscript_program(sarnitex::support::ByteView(data, size));
  if (!program) return 0;
  mi::PostScriptFunction f;
  f.program = std::move(*program);
  for (std::size_t count = 0; count <= 4; ++count) {
    mi::FunctionValues in;
    for (std::size_t i = 0; i < count; ++i) {
      float v = 0;
      if (size >= (i + 1) * 4) std::memcpy(&v, data + i * 4, 4);
      in.push_back(v);
    }
    (void)mi::eval_postscript(f, in);
  }
  return 0;
}
