# Unembedded CJK fonts through page jobs, drawn with installed CJK fonts.
sarnitex_test(cjk_fallback_test
  SOURCES cjk_fallback_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt)
