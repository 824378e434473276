#!/usr/bin/env bash
# Makes qingtong-windows-x64.zip from a Windows build: qingtong-cli.exe, qingtong.exe when the
# window was built (with the Qt DLLs and plugins it loads and the runtime DLLs those need), the
# instructions 使用说明.txt and the licences of everything inside.
#   scripts/windows/package.sh [BUILD_DIR]   (default build-windows; run build.sh first)
#   QINGTONG_WIN_QT_PREFIX   the Qt the window was built with
#   OUT                      the zip to write (default: BUILD_DIR/qingtong-windows-x64.zip)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
repo="$(cd "$here/../.." && pwd)"
build=$(cd "${1:-$repo/build-windows}" && pwd)
out=${OUT:-$build/qingtong-windows-x64.zip}
stage="$build/package/qingtong"
rm -rf "$build/package" && mkdir -p "$stage/licenses"

cli="$build/src/cli/qingtong-cli.exe"
gui="$build/src/gui/qingtong.exe"
[ -f "$cli" ] || { echo "no $cli: build it first (scripts/windows/build.sh)" >&2; exit 1; }
cp "$cli" "$stage/"
objdump=$windows_triple-objdump
strip=$windows_triple-strip
qt=${QINGTONG_WIN_QT_PREFIX:-}

# The DLLs a Windows file names, those of the system left out (they are on every Windows).
dll_names() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
# Where a DLL that is not the system's comes from: the Qt prefix or mingw's runtime.
dll_source() {  # name
  local d
  for d in ${qt:+"$qt/bin"} /usr/lib/gcc/$windows_triple/*-posix /usr/$windows_triple/lib; do
    [ -f "$d/$1" ] && { echo "$d/$1"; return 0; }
  done
  return 1
}
# Copies what `file` needs into the folder of the programs, and what those need in turn.
copy_needs() {  # file
  local name source
  while read -r name; do
    [ -n "$name" ] && [ ! -f "$stage/$name" ] || continue
    source=$(dll_source "$name") || continue  # a system DLL
    cp "$source" "$stage/$name"
    copy_needs "$stage/$name"
  done < <(dll_names "$1")
}

if [ -f "$gui" ]; then
  [ -n "$qt" ] || { echo "QINGTONG_WIN_QT_PREFIX names no Qt for $gui" >&2; exit 1; }
  cp "$gui" "$stage/"
  # The plugins Qt loads from beside the program: the Windows platform, the native style and
  # SVG for the icons.
  for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qsvg.dll \
    iconengines/qsvgicon.dll; do
    if [ -f "$qt/plugins/$plugin" ]; then
      mkdir -p "$stage/$(dirname "$plugin")"
      cp "$qt/plugins/$plugin" "$stage/$plugin"
    fi
  done
  # qt.conf: the plugins are in the program's folder, not in Qt's build prefix.
  printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' >"$stage/qt.conf"
fi
while IFS= read -r -d '' file; do
  copy_needs "$file"
done < <(find "$stage" -name '*.exe' -print0 -o -name '*.dll' -print0)
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec "$strip" --strip-unneeded {} +

# Text files for Windows users: UTF-8 with a byte-order mark (Notepad then never guesses) and
# CR LF line ends.
windows_text() {  # source target
  { printf '\xEF\xBB\xBF'; sed 's/\r$//; s/$/\r/' "$1"; } >"$2"
}
windows_text "$here/使用说明.txt" "$stage/使用说明.txt"
for package in curl ffmpeg nanopb spdlog fmtlib xxhash cpp-httplib ${qt:+qt6-base qt6-svg}; do
  copyright=$(find "$windows_cache/src/$package" -maxdepth 3 -path '*/debian/copyright' 2>/dev/null | head -n1)
  [ -n "$copyright" ] && windows_text "$copyright" "$stage/licenses/$package.txt"
done
windows_text /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licenses/zlib.txt"
windows_text /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/mingw-w64-gcc-runtime.txt"
windows_text /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64.txt"

rm -f "$out"
(cd "$build/package" && python3 - "$out" <<'PY'
import os, sys, zipfile
# Names in UTF-8 (the zip says so), so 使用说明.txt unpacks with its name on any Windows.
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk("qingtong"):
        dirs.sort()
        for name in sorted(files):
            z.write(os.path.join(root, name))
PY
)
echo "$out"
(cd "$build/package" && find qingtong -type f | sort | sed 's/^/  /') >&2
