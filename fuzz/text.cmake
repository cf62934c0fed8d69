# Text extraction: the reading order over glyph lists decoded from the input.
sarnitex_fuzzer(text_reading_order_fuzz sarnitex_text)
# Page text over fuzzed content, through the whole page run.
sarnitex_fuzzer(page_text_fuzz sarnitex_text)
