# Page organization over fuzzed documents: recovery, page operations,
# imports with de-duplication, and a full save of the result.
sarnitex_fuzzer(organize_fuzz sarnitex_organize)
# Page labels, outlines, name trees, named destinations and page deletion
# over fuzzed documents.
sarnitex_fuzzer(organize_nav_fuzz sarnitex_organize)
