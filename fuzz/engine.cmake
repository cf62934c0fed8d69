# The engine's opening of source documents with its permission tests, and
# stripping the program's markers from whatever objects a file holds.
sarnitex_fuzzer(engine_source_fuzz sarnitex_engine)
