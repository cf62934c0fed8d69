# Page jobs: displayed sizes, raster sizes at the limits, text jobs.
sarnitex_test(page_job_test
  SOURCES page_job_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt)
