# The editing pass of check-one --edit over arbitrary bytes: open, walk and
# decode, mark the catalog, write three ways and read back.
sarnitex_fuzzer(check_edit_pass_fuzz sarnitex_cli sarnitex_cos)
