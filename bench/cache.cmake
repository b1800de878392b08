# Block cache: cached operations per second, indexed cache against a linear scan.
hf_add_bench(cache_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_bench.cpp LIBS hf_vfs)
# The linear reference is the one the randomized cache test checks against.
hf_use_source_root(cache_bench)
