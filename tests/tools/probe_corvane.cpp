#include <cstdio>

#include "probe.hpp"

namespace sarnitex::probe {

int probe_corvane(const std::vector<std::string>&) {
  std::fputs("pdfprobe: the corvane reader is not built yet\n", stderr);
  return 2;
}

}  // namespace sarnitex::probe
