# Builds bundles from deltas in a scratch folder; delta_seeds writes its seed corpus (on demand only).
quelmari_add_fuzzer(fuzz_bundledelta SOURCES fuzz_bundledelta.cpp DeltaFuzzTrees.h LIBS quelmari_delta)
add_executable(delta_seeds EXCLUDE_FROM_ALL delta_seeds.cpp DeltaFuzzTrees.h)
target_link_libraries(delta_seeds PRIVATE quelmari_delta)
target_include_directories(delta_seeds PRIVATE ${CMAKE_SOURCE_DIR})
