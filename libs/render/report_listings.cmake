# The report's listings: the inspection context with destinations and named
# destinations, entry readers, form fields, link targets and web addresses
# (IDNA through ICU, support::icu()), comments, links and attachments,
# embedded files and the portfolio.
list(APPEND RENDER_SOURCES entry_readers.cpp inspection_context.cpp form_fields.cpp link_targets.cpp link_uri.cpp
  attachments.cpp annotation_listing.cpp)
sarnitex_test(render_listings_test
  SOURCES inspection_context_test.cpp link_uri_test.cpp listings_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt)
