# The raster worker pool: page jobs of one document rendered by background
# workers from one shared parse, through a bounded page cache.
list(APPEND RENDER_SOURCES raster_pool.cpp)
sarnitex_test(raster_pool_test
  SOURCES raster_pool_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt Threads::Threads)
sarnitex_test(raster_worker_test
  SOURCES raster_worker_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt Threads::Threads)
