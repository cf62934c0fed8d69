# Group layers, knockout passes and soft masks of the raster device, and
# the budget of the page job's off-screen canvases.
list(APPEND MALDRIN_SOURCES group_draw.cpp soft_mask_render.cpp offscreen_budget.cpp)
sarnitex_test(maldrin_groups_test
  SOURCES group_draw_test.cpp soft_mask_render_test.cpp
  DEPS sarnitex_maldrin sarnitex_testsupport)
