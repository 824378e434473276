#!/usr/bin/env bash
# Recording benchmark, in one run against one loopback server:
# - CPU time per recorded GiB: a recording with repair on, one with repair off (the stream's
#   bytes as they come, through the same stage) and curl -o, each on the same 1 GiB real FLV
#   stream (a 720p H.264/AAC clip of ffmpeg's test sources repeated by bench_flv, with jumps
#   and replayed groups), served as fast as possible; three runs each, in turn;
# - peak memory of 50 simultaneous recordings of that stream at 4 Mbit/s (500 KB/s) each for
#   10 s, repair on against repair off and against the download straight to the file (the
#   recording before the repair stage), and one curl process on the same stream.
#   bench/record/run.sh [BUILD_DIR] [MIB]
set -euo pipefail
. "$(dirname "$0")/../common.sh"
build=${1:-build-bench}
mib=${2:-1024}
bin="$build/bench/record/bench_record"
make="$build/bench/flv/bench_flv"
bench_need "$build" bench/record/bench_record bench/flv/bench_flv
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT

bench_clip "$work/clip.flv"
"$make" make "$work/clip.flv" "$work/stream.flv" "$mib" damaged
cat "$work/stream.flv" > /dev/null

"$bin" serve "$work/stream.flv" > "$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
url="http://127.0.0.1:$port/flv"

echo "== $(stat -c %s "$work/stream.flv") bytes of FLV (wall s, user s, sys s, max RSS KiB)"
for run in 1 2 3; do
  rm -rf "$work/on" "$work/off" "$work/c.flv"; mkdir -p "$work/on" "$work/off"
  on=$(/usr/bin/time -f "%e %U %S %M" "$bin" record "$url" "$work/on" on 2>&1 >/dev/null)
  off=$(/usr/bin/time -f "%e %U %S %M" "$bin" record "$url" "$work/off" off 2>&1 >/dev/null)
  c=$(/usr/bin/time -f "%e %U %S %M" curl -s -o "$work/c.flv" "$url" 2>&1 >/dev/null)
  echo "run $run  repair on: $on   repair off: $off   curl -o: $c"
done
cmp "$work/off/rec.flv" "$work/c.flv" && echo "repair off wrote the very bytes curl did"
ffmpeg -nostdin -v error -i "$work/on/rec.flv" -f null - && echo "repair on: decoded without a message"

echo "== 50 recordings at 4 Mbit/s (500 KB/s) each for 10 s"
for mode in on off ""; do
  rm -rf "$work/many"; mkdir -p "$work/many"
  "$bin" many "http://127.0.0.1:$port/flvrate/500" 50 10 "$work/many" $mode
done
echo "one curl process on the same stream for 5 s (max RSS KiB):"
/usr/bin/time -f "%M" timeout 5 curl -s -o "$work/one.flv" "http://127.0.0.1:$port/flvrate/500" 2>&1 | tail -1 || true
