#include <cstdio>

#include "probe.hpp"

namespace sarnitex::probe {

int probe_content(const std::vector<std::string>&) {
  std::fputs("pdfprobe: content rewriting and encoding are not built yet\n", stderr);
  return 2;
}

}  // namespace sarnitex::probe
