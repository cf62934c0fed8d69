# Page edits, undo, redo and saves on fixed files against a page-count model.
sarnitex_fuzzer(page_edits_fuzz sarnitex_engine)
