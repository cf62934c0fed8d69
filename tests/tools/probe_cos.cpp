#include <cstdio>

#include "probe.hpp"

namespace sarnitex::probe {

int probe_cos(const std::vector<std::string>&) {
  std::fputs("pdfprobe: the cos reader is not built yet\n", stderr);
  return 2;
}

}  // namespace sarnitex::probe
