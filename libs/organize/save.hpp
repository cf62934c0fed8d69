#pragma once
// Saving through a temporary file beside the target: the one writer of
// every output file, offered with the page operations.
#include "support/file_write.hpp"

namespace sarnitex::organize {

using support::adopt_target_group;
using support::save_atomically;
using support::SaveError;

}  // namespace sarnitex::organize
