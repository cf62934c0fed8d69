# The report's listings (comments, links, fields, attachments) over the
# secondary reader's load of fuzzed bytes, and the web-address resolver.
if(TARGET sarnitex_render)
  sarnitex_fuzzer(report_listings_fuzz sarnitex_render)
  sarnitex_fuzzer(link_uri_fuzz sarnitex_render)
endif()
