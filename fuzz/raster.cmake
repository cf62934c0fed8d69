# The rasteriser's geometry: paths, transforms, clips and strokes from
# arbitrary bytes through flattening, tiles, strips and clip intersection.
sarnitex_fuzzer(raster_geometry_fuzz sarnitex_fennic_common)
# The whole rasteriser from random drawing operations, paints, layers and
# masks on a small canvas, baseline against SSE4.2.
sarnitex_fuzzer(raster_canvas_fuzz sarnitex_fennic_cpu)
