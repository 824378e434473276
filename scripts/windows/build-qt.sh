#!/usr/bin/env bash
# Cross-builds Qt 6 for Windows (qtbase: Core, Gui, Widgets and the Windows platform plugin;
# qtsvg) from Debian's own qt6-base and qt6-svg sources, with Debian's Qt 6 of the same version as
# host tools (moc, rcc, uic). Shared libraries with the mingw runtime as DLLs (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll, to be shipped beside them): Qt links the runtime
# statically only into static builds of itself.
# Prints the prefix on its last line; a second run with an unchanged script only prints it.
#   QINGTONG_WIN_DEPS   cache folder (default ~/.cache/qingtong-windows)
#   JOBS                parallel compile jobs (default: the number of cores)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
repo="$(cd "$here/../.." && pwd)"

prefix=$(windows_prefix qt "$here/build-qt.sh")
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
jobs=${JOBS:-$(nproc)}

windows_install_packages mingw-w64 g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build \
  qt6-base-dev qt6-base-dev-tools
work="$windows_cache/work/qt"
mkdir -p "$work"
start=$SECONDS
base_src=$(windows_source "$windows_cache/src" qt6-base)
# The program draws its icons itself, so qtsvg is for SVG files only: built when the package
# archive has its source.
svg_src=$(windows_source "$windows_cache/src" qt6-svg) || svg_src=""
echo "qt: sources in $(windows_took $start)" >&2

# The build folders are kept until the end, so that an interrupted build resumes where it stopped
# (a full qtbase build takes about an hour on two cores).
rm -rf "$prefix"
mkdir -p "$prefix"
# The toolchain file travels with the prefix: Qt's own toolchain file (lib/cmake/Qt6) loads it.
cp "$repo/cmake/mingw-w64.cmake" "$prefix/mingw-w64.cmake"
export QINGTONG_WIN_PREFIX="$prefix" QINGTONG_WIN_STATIC_RUNTIME=OFF

# OpenGL stays on: with it off, 6.4.2's Windows platform plugin does not compile
# (qwindowswindow.cpp names QOpenGLStaticContext unconditionally).
step=$SECONDS
windows_logged "$work/qtbase-configure.log" cmake -S "$base_src" -B "$work/qtbase" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64.cmake" -DQINGTONG_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_tabletevent=OFF
echo "qt: qtbase configured in $(windows_took $step)" >&2
step=$SECONDS
windows_logged "$work/qtbase-build.log" nice -n 19 cmake --build "$work/qtbase" -j"$jobs"
cmake --install "$work/qtbase" >/dev/null
echo "qt: qtbase built in $(windows_took $step)" >&2

if [ -n "$svg_src" ]; then
  step=$SECONDS
  windows_logged "$work/qtsvg-configure.log" cmake -S "$svg_src" -B "$work/qtsvg" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" -DQINGTONG_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  windows_logged "$work/qtsvg-build.log" nice -n 19 cmake --build "$work/qtsvg" -j"$jobs"
  cmake --install "$work/qtsvg" >/dev/null
  echo "qt: qtsvg built in $(windows_took $step)" >&2
else
  echo "qt: no source of qt6-svg to be had; built without qtsvg" >&2
fi

rm -rf "$work/qtbase" "$work/qtsvg"
touch "$prefix/.complete"
echo "qt: done in $(windows_took $start)" >&2
echo "$prefix"
