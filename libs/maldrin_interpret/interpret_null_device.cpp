// The interpreter's runs over the device that draws nothing.
#include "maldrin_interpret/interpret.hpp"

namespace sarnitex::maldrin_interpret {

SARNITEX_INTERPRETER_RUNS(, NullDevice)

}  // namespace sarnitex::maldrin_interpret
