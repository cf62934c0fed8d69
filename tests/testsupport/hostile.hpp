#pragma once
// Hostile PDF files, written on purpose to make a reader, the saver or the
// content tokenizer do unbounded work or hold unbounded memory. Each one is
// built in memory with PdfBuilder at the size that showed the fault; tests
// and bench/hostile_bench use the same bytes. Generation is deterministic.
#include <string>
#include <vector>

namespace sarnitex::testsupport::hostile {

// 1. No cross-reference data at all: `count` lines "N 0 obj (" (an
//    unterminated string after every header), or "N 0 obj\n<</XRef\(" with
//    `xref_dicts`. 20,000 lines make 0.27 MB / 0.43 MB.
std::string unterminated_headers(int count = 20000, bool xref_dicts = false);

// 2. The oldest section is a Flate cross-reference stream (/W [1 4 1],
//    1,990,000 rows), followed by 9,990 one-entry classic tables chained by
//    /Prev (about 0.8 MB).
std::string long_classic_chain_over_stream();

// 3a. `sections` cross-reference streams chained by /Prev, each with
//     /Index [] and data that is Flate three times over 201,000,000 zero
//     bytes (about 8 KB for 20 sections).
std::string zero_bomb_xref_chain(int sections = 20);
// 3b. Three object streams, no cross-reference data (a trailer naming the
//     first as /Root), each Flate three times over 250 MB of zero bytes
//     (about 1 KB in all).
std::string object_stream_bombs();

// 4. One page whose Flate content is 50,000 "[" (about 0.5 KB).
std::string open_bracket_content(int count = 50000);

// 5. 9,990 objects "1 0 obj <</Type/XRef/W[1 1 1]/Size 1/Index[]/Prev P/Length 0>>stream"
//    chained by /Prev, then "endstreamx" 900,000 times (about 9.7 MB).
std::string endstream_flood();

// 6. Objects alternating between two object streams, each padded to 5 MB
//    decoded, all reached from one catalog array kept in a third object
//    stream (about 27 KB).
std::string alternating_object_streams();

// 7. One 1 MB stream object and a Flate cross-reference stream of 20,000
//    rows that all point at its offset (about 1 MB).
std::string rows_at_one_offset();

// 8. Five dictionaries of the same 100,000 keys, chosen so that
//    std::hash<std::string_view> of every key falls into the first 1,024
//    slots of a 2^18-slot table (the size the secondary reader's dictionary
//    table reaches for 100,000 keys), so that linear probing makes one run
//    of them all (about 4.5 MB).
std::string colliding_dictionary_keys();

struct HostileFile {
  std::string name;   // "1a-unterminated-strings", "1b-unterminated-xref-dicts", "2-...", ...
  std::string bytes;
};
// Every file above at the sizes given, in table order.
std::vector<HostileFile> all_files();

}  // namespace sarnitex::testsupport::hostile
