# The edit subcommand's argument walk and option values, no file read.
sarnitex_fuzzer(edit_args_fuzz sarnitex_cli)
