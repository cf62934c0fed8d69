#pragma once
// Synthetic stream data for the filter benchmarks.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sarnitex::bench {

// Page-content-like text: operators and numbers with some repetition.
inline std::vector<std::uint8_t> content_like(std::size_t n) {
  std::mt19937 rng(42);
  static const char* ops[] = {" Tj\n", " Td\n", " re f\n", " l\n", " m\n", " cm\n", " TJ\n", " Tf\n"};
  std::vector<std::uint8_t> out;
  out.reserve(n + 64);
  while (out.size() < n) {
    for (int i = 0; i < 2; ++i) {
      std::string num = std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) + " ";
      out.insert(out.end(), num.begin(), num.end());
    }
    const char* op = ops[rng() % 8];
    out.insert(out.end(), op, op + std::char_traits<char>::length(op));
  }
  out.resize(n);
  return out;
}

}  // namespace sarnitex::bench
