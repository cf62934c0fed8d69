# Image reduction, the image resampler and image drawing on the raster device.
if(TARGET sarnitex_maldrin)
  add_executable(image_draw_bench image_draw_bench.cpp)
  target_link_libraries(image_draw_bench PRIVATE sarnitex_maldrin benchmark::benchmark)
endif()
