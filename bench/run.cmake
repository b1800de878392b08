# podtool against the reference tools (dd, cmp, debugfs, tar, mke2fs -d, gzip),
# every row interleaved with its references; medians, ratios and peak RSS.
hf_add_bench(bench_run ARGS ${CMAKE_CURRENT_SOURCE_DIR}/run --podtool $<TARGET_FILE:podtool>
             --build ${CMAKE_BINARY_DIR})
