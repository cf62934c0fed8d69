# The read commands' parsers: page lists, the XMP property lookup, and the
# page-image encoder read back through libpng and libtiff.
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
sarnitex_fuzzer(page_list_fuzz sarnitex_cli)
sarnitex_fuzzer(xmp_property_fuzz sarnitex_preflight)
sarnitex_fuzzer(page_image_roundtrip_fuzz sarnitex_engine PNG::PNG TIFF::TIFF JPEG::JPEG)
