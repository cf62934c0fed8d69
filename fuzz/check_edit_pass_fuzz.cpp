// check-one's editing pass on arbitrary bytes: it must end quietly on
// whatever it is given (no crash, no sanitizer report, no hang).
#include <cstddef>
#include <cstdint>

#include "check_edit_pass.hpp"
#include "support/bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sarnitex::cli::check_one_edit_pass(sarnitex::support::SharedBytes(sarnitex::support::Bytes(data, data + size)));
  return 0;
}
