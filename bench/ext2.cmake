# podtool's ext2 write of a 64 MiB file against debugfs on the same fresh image.
hf_add_bench(bench_ext2_write ARGS ${CMAKE_CURRENT_SOURCE_DIR}/ext2-write.sh)
