#include <csignal>

#include "cli.hpp"
#include "maldrin_jbig2/decoder.hpp"
#include "render/raster_pool.hpp"
#include "support/process_allocator.hpp"

int main(int argc, char** argv) {
  sarnitex::support::tune_process_allocator();
  // Render workers of released pools are joined before main returns, so
  // none runs while static objects are destroyed.
  const sarnitex::render::RasterWorkerDrain drain_render_workers;
  // A write to a closed pipe then fails with EPIPE instead of ending the
  // process, so a broken pipe can end the program quietly with status 0.
  std::signal(SIGPIPE, SIG_IGN);
  // JBIG2Decode images decode with this program's decoder.
  sarnitex::maldrin_jbig2::install_jbig2_decoder();
  return sarnitex::cli::cli_main(argc, argv);
}
