# podtool tar-extract of a 64 MiB tar.gz into a fresh 256 MiB ext2 image, against
# GNU tar onto the host followed by mke2fs -d of the extracted tree.
hf_add_bench(bench_tar_extract ARGS ${CMAKE_CURRENT_SOURCE_DIR}/tar-extract.sh)
