# The content side of pdfprobe: the tokenizer, the object layer's saving
# and the filter encoders.
target_link_libraries(pdfprobe PRIVATE sarnitex_content sarnitex_cos sarnitex_filters)
