# The decision needs QtCore only: its source is compiled in, without the web engine.
quelmari_add_fuzzer(fuzz_navigation SOURCES fuzz_navigation.cpp ${CMAKE_SOURCE_DIR}/workbench/NavigationPolicy.cpp
  LIBS quelmari_core quelmari_platform)
