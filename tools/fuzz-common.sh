# Shared by tools/fuzz.sh and tools/fuzz-smoke.sh (sourced, from the source root).
# HF_FUZZ_BUILD: the clang build tree (default build-fuzz); PODTOOL: the
# podtool the corpus script runs (default: the regular build's, built when missing).
fuzz_build=${HF_FUZZ_BUILD:-build-fuzz}
fuzz_corpus=$fuzz_build/corpus
fuzz_targets=(fuzz_mbr fuzz_sysinfo fuzz_fat32 fuzz_ext2_read fuzz_ext2_write fuzz_firmware fuzz_tar fuzz_gzip
              fuzz_package_line fuzz_packing_list)

# fuzz_prepare TARGET...: configures the clang tree and builds the targets.
fuzz_prepare() {
  command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (tools/setup.sh)" >&2; return 1; }
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  if [ ! -f "$fuzz_build/CMakeCache.txt" ]; then
    cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DHF_FUZZ=ON "${launcher[@]}" >/dev/null
  fi
  cmake --build "$fuzz_build" -j"$(nproc)" --target "$@"
}

# fuzz_seeds: generates the seed corpora once per build tree.
fuzz_seeds() {
  [ -d "$fuzz_corpus/fuzz_mbr" ] && return 0
  local podtool=${PODTOOL:-}
  if [ -z "$podtool" ]; then
    podtool=build/bin/podtool
    if [ ! -x "$podtool" ]; then
      [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      cmake --build build -j"$(nproc)" --target podtool >/dev/null
    fi
  fi
  PODTOOL=$(realpath "$podtool") tests/fuzz/make-corpus.sh "$fuzz_corpus.new" >/dev/null
  rm -rf "$fuzz_corpus"
  mv "$fuzz_corpus.new" "$fuzz_corpus"
}

fuzz_binary() { echo "$fuzz_build/tests/fuzz/$1"; }

# Options for every run: a stuck input is a finding; what the code under test
# prints is dropped, while libFuzzer keeps its own output and the sanitizers'
# reports on a copy of stderr; findings are kept.
fuzz_options() { # TARGET
  mkdir -p "$fuzz_build/findings"
  echo "-timeout=25 -rss_limit_mb=2560 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix=$fuzz_build/findings/$1-"
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
