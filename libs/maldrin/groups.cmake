# Group layers, knockout passes and soft masks of the raster device.
list(APPEND MALDRIN_SOURCES group_draw.cpp)
