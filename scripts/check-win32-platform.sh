#!/usr/bin/env bash
# Compiles the platform layer as the Windows build takes it (every file of src/platform but
# the *Posix.cpp and *OpenSsl.cpp ones) with the mingw-w64 cross compiler, syntax only: a quick check that the
# Win32 implementations still compile, without the cross-built dependencies.
#   scripts/check-win32-platform.sh
# Needs: apt-get install g++-mingw-w64-x86-64-posix
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  echo "check-win32-platform: $cxx is missing (apt-get install g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
# fmt and spdlog are header-only here; the Linux copies serve, alone on the include path
# (the rest of /usr/include would shadow the Windows headers).
headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
for lib in fmt spdlog; do
  [[ -d /usr/include/$lib ]] && ln -s "/usr/include/$lib" "$headers/$lib"
done
failed=0
count=0
for file in src/platform/*.cpp; do
  [[ $file == *Posix.cpp || $file == *OpenSsl.cpp ]] && continue
  count=$((count + 1))
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wold-style-cast -Werror -DFMT_HEADER_ONLY \
      -Isrc -isystem "$headers" "$file"; then
    echo "check-win32-platform: $file does not compile for Windows" >&2
    failed=1
  fi
done
((failed == 0)) && echo "check-win32-platform: $count files of src/platform compile for Windows"
exit "$failed"
