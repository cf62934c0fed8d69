// Parses arbitrary bytes as direct objects and as an indirect object,
// with and without the shared buffer and the endstream index.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cos/parser.hpp"

using namespace sarnitex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<const support::Bytes>(data, data + size);
  const support::ByteView view(*buffer);

  cos::Lexer lx(view);
  for (int i = 0; i < 64 && !lx.at_end(); ++i) {
    const std::size_t before = lx.position;
    lx.values_parsed = 0;
    auto o = cos::parse_object(lx);
    if (o) (void)cos::estimated_size(*o, buffer.get());
    if (lx.position == before) ++lx.position;
  }

  cos::EndstreamIndex index;
  const std::uint64_t offsets[] = {0, size / 3, size / 2};
  for (std::uint64_t at : offsets) {
    auto shared = cos::read_indirect_object(view, buffer, at, cos::no_length_resolver, &index);
    auto copied = cos::read_indirect_object(view, nullptr, at, cos::no_length_resolver, nullptr);
    if (shared && copied && !shared->object.eq(copied->object) && shared->object.type() != cos::Object::Type::Real)
      __builtin_trap();
    if (shared) {
      if (const cos::Stream* s = shared->object.as_stream()) (void)s->decoded(1 << 16);
    }
  }
  (void)cos::decode_text_string(view);
  return 0;
}
