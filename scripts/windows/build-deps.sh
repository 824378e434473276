#!/usr/bin/env bash
# Builds the libraries of the Windows cross build from Debian's own sources into one prefix,
# cached outside the build folder:
#   libcurl   static, TLS through Schannel (the Windows certificate store), zlib, IDN through
#             Windows; users need CURL_STATICLIB (the installed CMake package says so)
#   zlib      Debian's libz-mingw-w64-dev
#   GoogleTest, fmt, spdlog   small static libraries
#   httplib   the full single header (Debian's /usr/include/httplib.h declares only)
#   xxhash    xxhash.c as a static library, with a pkg-config file
#   nlohmann/json   the headers of Debian's nlohmann-json3-dev (the JSON tests compare with it)
# Prints the prefix on its last line; a second run with unchanged scripts only checks it.
#   QINGTONG_WIN_DEPS   cache folder (default ~/.cache/qingtong-windows)
#   JOBS                parallel compile jobs (default: the number of cores)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
repo="$(cd "$here/../.." && pwd)"
toolchain="$repo/cmake/mingw-w64.cmake"

prefix=$(windows_prefix deps "$here/build-deps.sh" "$toolchain")
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
jobs=${JOBS:-$(nproc)}
start=$SECONDS

windows_install_packages mingw-w64 g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev dpkg-dev \
  cmake ninja-build pkg-config googletest nlohmann-json3-dev
step=$SECONDS
src="$windows_cache/src"
curl_src=$(windows_source "$src" curl)
httplib_src=$(windows_source "$src" cpp-httplib)
fmt_src=$(windows_source "$src" fmtlib)
spdlog_src=$(windows_source "$src" spdlog)
xxhash_src=$(windows_source "$src" xxhash)
echo "deps: sources in $(windows_took $step)" >&2

work="$windows_cache/work/deps"
rm -rf "$prefix" "$work"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$work"
export QINGTONG_WIN_PREFIX="$prefix"

# Configures, builds and installs one CMake project into the prefix.
cmake_project() {  # name source-folder cmake-options...
  local name=$1 source=$2 t=$SECONDS
  shift 2
  windows_logged "$work/$name-configure.log" cmake -S "$source" -B "$work/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQINGTONG_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  windows_logged "$work/$name-build.log" cmake --build "$work/$name" -j"$jobs"
  windows_logged "$work/$name-install.log" cmake --install "$work/$name"
  echo "deps: $name in $(windows_took $t)" >&2
}

cmake_project curl "$curl_src" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DUSE_WIN32_IDN=ON \
  -DUSE_LIBIDN2=OFF -DCURL_ZLIB=ON -DENABLE_UNICODE=ON -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DBUILD_TESTING=OFF -DBUILD_CURL_EXE=OFF
cmake_project googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
cmake_project fmt "$fmt_src" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
cmake_project spdlog "$spdlog_src" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF \
  -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_INSTALL=ON

# Header-only: httplib's one header, with its code; nlohmann/json as Debian installs it.
cp "$httplib_src/httplib.h" "$prefix/include/httplib.h"
cp -r /usr/include/nlohmann "$prefix/include/"

# xxhash: xxhash.c holds the implementation (it defines XXH_IMPLEMENTATION itself).
t=$SECONDS
x86_64-w64-mingw32-gcc-posix -O2 -c "$xxhash_src/xxhash.c" -o "$work/xxhash.o"
x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libxxhash.a" "$work/xxhash.o"
cp "$xxhash_src/xxhash.h" "$xxhash_src/xxh3.h" "$prefix/include/"
version=$(sed -n 's/^[[:space:]]*#define XXH_VERSION_\(MAJOR\|MINOR\|RELEASE\)[[:space:]]*\([0-9]*\).*/\2/p' \
  "$xxhash_src/xxhash.h" | paste -sd.)
cat >"$prefix/lib/pkgconfig/libxxhash.pc" <<PC
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: xxhash
Description: extremely fast hash algorithm
Version: $version
Libs: -L\${libdir} -lxxhash
Cflags: -I\${includedir}
PC
echo "deps: xxhash in $(windows_took $t)" >&2

rm -rf "$work"
touch "$prefix/.complete"
echo "deps: done in $(windows_took $start)" >&2
echo "$prefix"
