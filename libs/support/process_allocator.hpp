#pragma once

namespace sarnitex::support {

// Tunes the C library's allocator for how this program uses memory: every
// page builds up tens of MiB of short-lived records and drops them again.
// Call once at the start of main, before any other thread starts.
void tune_process_allocator();

}  // namespace sarnitex::support
