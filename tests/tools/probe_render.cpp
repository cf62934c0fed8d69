// pdfprobe FILE --render: not drawn up yet; answers that it is missing.
#include <cstdio>

#include "probe.hpp"

namespace sarnitex::probe {

int probe_render(const std::string&, const std::vector<std::string>&) {
  std::fputs("pdfprobe: --render is not available in this build\n", stderr);
  return 2;
}

}  // namespace sarnitex::probe
