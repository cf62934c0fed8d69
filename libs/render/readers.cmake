# Report helpers: object text, rectangle and date readers, report value
# readers, annotation reply threads and review states, the listings'
# iteration steps, and the CJK system font fallback (FreeType reads the
# installed font files).
list(APPEND RENDER_SOURCES text_trim.cpp object_readers.cpp report_values.cpp annotation_threads.cpp
  review_states.cpp report_steps.cpp font_names.cpp system_font.cpp)
pkg_check_modules(RENDER_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
# The library is made after every fragment has been read.
cmake_language(DEFER CALL target_link_libraries sarnitex_render
  PUBLIC sarnitex_maldrin_interpret PRIVATE PkgConfig::RENDER_FREETYPE)
sarnitex_test(render_readers_test
  SOURCES object_readers_test.cpp report_values_test.cpp annotation_threads_test.cpp review_states_test.cpp
    report_steps_test.cpp system_font_test.cpp
  DEPS sarnitex_render sarnitex_maldrin_syntax PkgConfig::RENDER_FREETYPE fmt::fmt)
