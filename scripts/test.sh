#!/usr/bin/env bash
# Installs, builds and runs the whole test suite headless; builds the Windows
# program and runs its tests under Wine; then runs the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each fuzz program
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/install-windows-deps.sh
scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300)

# ---- Windows: the cross-built program and its tests under Wine.
tests/wine/run.sh

# ---- Sanitizers: every report fails the run. Reports go to files, so that
# one from a child process (the simulator, the client that the exit tests
# start) counts as well as one from a test program itself.
ROOT="$PWD"
REPORTS="$ROOT/build-asan/sanitizer-reports"
# Debug, so that Qt's and our own assertions are checked too, at -O1 with line
# tables only: a third of the compile time of -O2 -g under the sanitizers.
BUILD_DIR=build-asan BUILD_TYPE=Debug scripts/build.sh -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
status=0
(
  cd build-asan
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$REPORTS/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$REPORTS/ubsan"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitizers.supp:print_suppressions=0"
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600
) || status=$?
if compgen -G "$REPORTS/*" >/dev/null; then
  echo "==== sanitizer reports ====" >&2
  cat "$REPORTS"/* >&2
  status=1
fi
[ "$status" -eq 0 ] || exit "$status"

# ---- Fuzzing: each program from a copy of its committed seed corpus, two at
# a time. A finding is left in build-fuzz/findings/ (add it to
# tests/data/fuzz/<program>/ once mended) and fails the run.
# 20 seconds each by default, which keeps the whole run under half an hour
# on 2 cores; set FUZZ_SECONDS for a longer search.
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DCMAKE_CXX_COMPILER=clang++ \
  -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all
rm -rf build-fuzz/corpus-run build-fuzz/findings
mkdir -p build-fuzz/corpus-run build-fuzz/findings
export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitizers.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
unset ASAN_OPTIONS

fuzz() {
  local name="$1"
  shift
  cp -r "fuzz/corpus/$name" "build-fuzz/corpus-run/$name"
  "build-fuzz/fuzz/$name" -max_total_time="$FUZZ_SECONDS" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$name-" "$@" "build-fuzz/corpus-run/$name" >"build-fuzz/$name.log" 2>&1
}

report() {
  local name="$1" code="$2"
  if [ "$code" -eq 0 ]; then
    echo "fuzz $name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "build-fuzz/$name.log" || echo done)"
  else
    echo "fuzz $name FAILED (status $code):" >&2
    grep -v '^#\|^INFO' "build-fuzz/$name.log" | tail -60 >&2
    status=1
  fi
}

fuzz_pair() {
  local a="$1" a_args="$2" b="$3" b_args="$4" pa pb ca=0 cb=0
  # shellcheck disable=SC2086 # the extra arguments are meant to split
  fuzz "$a" $a_args &
  pa=$!
  # shellcheck disable=SC2086
  fuzz "$b" $b_args &
  pb=$!
  wait "$pa" || ca=$?
  wait "$pb" || cb=$?
  report "$a" "$ca"
  report "$b" "$cb"
}

fuzz_pair fuzz_inbound "-dict=fuzz/inbound.dict -max_len=16384" fuzz_writer ""
fuzz_pair fuzz_pmid "-dict=fuzz/pmid.dict" fuzz_base64 ""
exit "$status"
