# Images and stencil masks: sizing, pixel reduction, the image resampler
# and drawing images on the canvas.
list(APPEND MALDRIN_SOURCES
  image_draw.cpp
  image_pixels.cpp
  image_sizing.cpp
  image_resample.cpp
  image_reduce.cpp)
sarnitex_test(maldrin_images_test
  SOURCES image_sizing_test.cpp image_resample_test.cpp image_reduce_test.cpp
  DEPS sarnitex_maldrin sarnitex_support)
sarnitex_test(maldrin_image_draw_test
  SOURCES image_draw_test.cpp
  DEPS sarnitex_maldrin sarnitex_testsupport)
# The resampler's inner loops are plain integer sums, left to the compiler
# to widen: the bytes are the same at every optimisation level.
set_source_files_properties(image_resample.cpp PROPERTIES COMPILE_OPTIONS "-O3")
