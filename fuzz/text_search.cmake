# Search over page text and plain text with random texts, queries and pages.
sarnitex_fuzzer(text_search_fuzz sarnitex_text)
