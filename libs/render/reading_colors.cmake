# Reading colours of page views: the mode names, presets and custom colours
# parsed into the renderer's colour map, and their textual forms.
list(APPEND RENDER_SOURCES reading_colors.cpp)
sarnitex_test(reading_colors_test
  SOURCES reading_colors_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt)
