#!/usr/bin/env bash
# One command from a fresh clone to qingtong-windows-x64.zip: Qt for Windows (build-qt.sh,
# cached; long the first time), the dependencies, qingtong.exe and qingtong-cli.exe with the tests
# under wine (build.sh), then the zip (package.sh). Prints the zip's path on its last line.
#   BUILD_DIR   build folder (default build-windows)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
export BUILD_DIR=${BUILD_DIR:-$repo/build-windows}
QINGTONG_WIN_QT_PREFIX=$("$here/build-qt.sh" | tail -n1)
export QINGTONG_WIN_QT_PREFIX
"$here/build.sh"
"$here/package.sh" "$BUILD_DIR"
