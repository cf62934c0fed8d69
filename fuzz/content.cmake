# The content-stream tokenizer and the inline-image reader.
sarnitex_fuzzer(content_tokenizer_fuzz sarnitex_content)
