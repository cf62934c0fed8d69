// pdfprobe FILE --text: not drawn up yet; answers that it is missing.
#include <cstdio>

#include "probe.hpp"

namespace sarnitex::probe {

int probe_text(const std::string&, const std::vector<std::string>&) {
  std::fputs("pdfprobe: --text is not available in this build\n", stderr);
  return 2;
}

}  // namespace sarnitex::probe
