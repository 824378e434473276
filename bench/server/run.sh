#!/usr/bin/env bash
# The web side of qingtong-cli serve with a table of 10,000 rows:
#   - the server's CPU per sweep of updates (every row changes two cells), against the table
#     alone, with 0, 1, 10 and 100 clients on the event stream;
#   - the time to the first full table in Debian's Chromium, against a static HTML table.
#   bench/server/run.sh [BUILD_DIR] [ROWS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
rows=${2:-10000}
bin="$build/bench/server/bench_server"
[ -x "$bin" ] || { echo "build first: cmake -S . -B $build -DQINGTONG_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build $build --target bench_server"; exit 1; }
echo "== CPU per sweep of $rows rows"
for clients in 0 1 10 100; do
  "$bin" sweep "$rows" "$clients" 5
done
echo "== time to the first full table"
node bench/server/page.js "$bin" "$rows" 5
