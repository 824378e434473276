#!/usr/bin/env bash
# Fails when a target of the core or the headless program links Qt, directly or through another
# target: only the desktop program (src/gui) may. Reads CMake's dependency graph of a build
# folder configured with the window on.
#   scripts/check-core-without-qt.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
cmake -S . -B "$build" --graphviz="$graph/deps.dot" >/dev/null
bad=0
checked=0
for file in "$graph"/deps.dot.*; do
  target=${file##*/deps.dot.}
  case $target in
    qingtong_gui | qingtong | test_gui | *.dependers) continue ;;
    qingtong_* | qingtong-cli) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  if grep -q 'Qt6::' "$file"; then
    echo "check-core-without-qt: $target links Qt:" >&2
    grep -o '"Qt6::[A-Za-z]*"' "$file" | sort -u >&2
    bad=1
  fi
done
if ((checked == 0)); then
  echo "check-core-without-qt: no core target found in $build" >&2
  exit 1
fi
((bad == 0)) && echo "check-core-without-qt: $checked targets of the core and qingtong-cli link no Qt"
exit "$bad"
