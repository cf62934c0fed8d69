// Reads arbitrary bytes as a PDF file through the secondary object reader;
// a file that stays locked without a password is read again with one.
#include <cstddef>
#include <cstdint>

#include "corvane/reader.hpp"

using namespace sarnitex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const support::ByteView bytes(data, size);
  corvane::CorvaneReadOptions options;
  options.decode_limit = 1 << 20;
  options.workers = 1;
  auto doc = corvane::corvane_read_document(bytes, options);
  if (doc && doc->trailer.contains("Encrypt")) {
    options.password = "user";
    options.workers = 2;
    (void)corvane::corvane_read_document(bytes, options);
  }
  return 0;
}
