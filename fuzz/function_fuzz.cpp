// Functions of every type parsed from an arbitrary object (a dictionary or
// a stream with its data) and evaluated at a spread of inputs.
#include <cstddef>
#include <cstdint>

#include "interpret_fuzz_doc.hpp"
#include "maldrin_interpret/function.hpp"

namespace mi = sarnitex::maldrin_interpret;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_doc::Doc doc = fuzz_doc::make(data, size);
  auto f = mi::Function::create(doc.object);
  if (!f) return 0;
  static const float kInputs[] = {0.0f, 0.5f, 1.0f, -3.0f, 1e30f, -1e30f, __builtin_nanf("")};
  for (std::size_t count = 0; count <= 5; ++count) {
    for (float x : kInputs) {
      mi::FunctionValues in;
      for (std::size_t i = 0; i < count; ++i) in.push_back(i % 2 ? x : 0.25f);
      (void)f->eval(in);
    }
  }
  return 0;
}
