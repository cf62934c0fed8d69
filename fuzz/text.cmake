# Text extraction: the reading order over glyph lists decoded from the input.
sarnitex_fuzzer(text_reading_order_fuzz sarnitex_text)
