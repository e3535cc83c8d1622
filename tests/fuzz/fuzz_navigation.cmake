# The decision needs QtCore only: the web rules' library, without the web engine.
quelmari_add_fuzzer(fuzz_navigation SOURCES fuzz_navigation.cpp LIBS quelmari_web)
