#pragma once
// The interpreter's runs over the raster device are compiled once, in
// interpret_raster_device.cpp.
#include "maldrin/raster_device.hpp"
#include "maldrin_interpret/interpret.hpp"

namespace sarnitex::maldrin_interpret {

SARNITEX_INTERPRETER_RUNS(extern, maldrin::RasterDevice)

}  // namespace sarnitex::maldrin_interpret
