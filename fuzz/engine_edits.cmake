# Edit scripts on arbitrary files: batches, undo, redo and saves, every
# written state checked to open again.
sarnitex_fuzzer(engine_edits_fuzz sarnitex_engine sarnitex_maldrin_jbig2)
