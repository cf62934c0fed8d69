// The PDF date reader over any text: the answer is the text unchanged or
// "YYYY-MM-DD HH:mm" made of its digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render/object_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string out = sarnitex::render::parse_pdf_date(input);
  if (out == input) return 0;
  if (out.size() != 16 || out[4] != '-' || out[7] != '-' || out[10] != ' ' || out[13] != ':') std::abort();
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
    if (out[i] < '0' || out[i] > '9') std::abort();
  return 0;
}
