// The interpreter's runs over the raster device.
#include "maldrin/interpret_raster_device.hpp"

namespace sarnitex::maldrin_interpret {

SARNITEX_INTERPRETER_RUNS(, maldrin::RasterDevice)

}  // namespace sarnitex::maldrin_interpret
