#!/usr/bin/env bash
# The Windows cross build: the dependencies (build-deps.sh, cached), a configure with the mingw-w64
# toolchain, the build, and the tests under wine through ctest. Prints the time of each step.
#   BUILD_DIR           build folder (default build-windows)
#   TARGETS             what to build (default: qingtong-cli and the test programs of
#                       QINGTONG_WIN_TEST_AREAS; qingtong too with a Qt)
#   QINGTONG_WIN_TEST_AREAS   test folders built for Windows (default codec;crypto;json;platform;app:
#                       the others need the test servers of tests/support, which are POSIX-only)
#   QINGTONG_WIN_QT_PREFIX    a Qt from build-qt.sh: the window is built too
#   CTEST_ARGS          more arguments for ctest
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
repo="$(cd "$here/../.." && pwd)"
cd "$repo"
build=${BUILD_DIR:-build-windows}
areas=${QINGTONG_WIN_TEST_AREAS:-codec;crypto;json;platform;app}
times=()
timed() {  # label command...
  local label=$1 t=$SECONDS
  shift
  "$@"
  times+=("$label $((SECONDS - t))s")
}

deps_step() { prefix=$("$here/build-deps.sh" | tail -n1); }
timed deps deps_step
export QINGTONG_WIN_PREFIX="$prefix"

# One wine prefix for all test runs, made once under the cache folder.
export WINEPREFIX="$windows_cache/wine" WINEDEBUG=-all
wine_step() {
  if [ ! -f "$WINEPREFIX/.ready" ]; then
    mkdir -p "$WINEPREFIX"
    windows_logged "$windows_cache/wineboot.log" wineboot --init
    wineserver -w
    touch "$WINEPREFIX/.ready"
  fi
}
timed wine wine_step

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
qt=()
if [ -n "${QINGTONG_WIN_QT_PREFIX:-}" ]; then
  qt=(-DQINGTONG_WIN_QT_PREFIX="$QINGTONG_WIN_QT_PREFIX")
fi
configure_step() {
  mkdir -p "$build"
  windows_logged "$build/configure.log" cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DQINGTONG_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
    "-DQINGTONG_WIN_TEST_AREAS=$areas" "${launcher[@]}" "${qt[@]}"
}
timed configure configure_step

targets=${TARGETS:-}
if [ -z "$targets" ]; then
  targets="qingtong-cli"
  [ -n "${QINGTONG_WIN_QT_PREFIX:-}" ] && targets+=" qingtong"
  IFS=';' read -ra list <<<"$areas"
  for a in "${list[@]}"; do targets+=" test_$a"; done
fi
# shellcheck disable=SC2086  # one word per target
timed build cmake --build "$build" -j"${JOBS:-$(nproc)}" --target $targets

# shellcheck disable=SC2086
# A test that fails is run once more: wine's own server now and then drops a test program before
# it starts ("wine client error: recvmsg: Connection reset by peer"). A real failure fails twice.
timed test ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 -j"${JOBS:-$(nproc)}" ${CTEST_ARGS:-}

echo "windows build times: ${times[*]}"
