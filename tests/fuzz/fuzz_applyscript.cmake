# Runs bash: one reader per fuzzing process, and bash -n on a sample of whole scripts.
quelmari_add_fuzzer(fuzz_applyscript SOURCES fuzz_applyscript.cpp LIBS quelmari_update)
