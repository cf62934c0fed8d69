#pragma once
// The symbol-ID decoder lives beside the integer decoders.
#include "maldrin_jbig2/integer_decoder.hpp"
