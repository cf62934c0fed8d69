# Page text: RenderDocument::page_text and the text jobs run the text
# library's page run over the renderer's parse.
cmake_language(DEFER CALL target_link_libraries sarnitex_render PUBLIC sarnitex_text)
