#pragma once
// The editing pass of check-one --edit: the object layer reads every
// object and stream of the file, marks the catalog, writes the document in
// three ways and reads each result back. It reports nothing: its errors
// end it quietly, and only a crash or a hang of the process shows.
#include "support/bytes.hpp"

namespace sarnitex::cli {

void check_one_edit_pass(const support::SharedBytes& bytes);

}  // namespace sarnitex::cli
