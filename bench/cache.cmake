# Block cache: cached operations per second, indexed cache against a linear scan.
hf_add_bench(cache_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_bench.cpp LIBS hf_vfs)
