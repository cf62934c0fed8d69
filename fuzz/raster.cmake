# The rasteriser's geometry: paths, transforms, clips and strokes from
# arbitrary bytes through flattening, tiles, strips and clip intersection.
sarnitex_fuzzer(raster_geometry_fuzz sarnitex_fennic_common)
