#!/usr/bin/env bash
# Repair throughput: qingtong-cli repair on a 1 GiB FLV file against ffmpeg remuxing the same
# file (-c copy -f flv, which reads and writes every tag but repairs nothing), three runs
# each, alternating. The file is a 20 s 720p H.264/AAC clip from ffmpeg's test sources,
# repeated with running times, with a 30 s jump every tenth round and a replayed keyframe
# group every seventh (so the repair has work to do).
#   bench/flv/run.sh [BUILD_DIR] [MIB]
set -euo pipefail
. "$(dirname "$0")/../common.sh"
build=${1:-build-bench}
mib=${2:-1024}
bin="$build/bench/flv/bench_flv"
cli="$build/src/cli/qingtong-cli"
bench_need "$build" bench/flv/bench_flv src/cli/qingtong-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench_clip "$work/clip.flv"
"$bin" make "$work/clip.flv" "$work/long.flv" "$mib" damaged
ls -l "$work/long.flv"
cat "$work/long.flv" > /dev/null   # into the page cache for both

echo "== $mib MiB (wall s, user s, sys s, max RSS KiB)"
for run in 1 2 3; do
  rm -f "$work"/long.repaired*.flv "$work/remux.flv"
  q=$(/usr/bin/time -f "%e %U %S %M" "$cli" --dir "$work" repair "$work/long.flv" 2>&1 >/dev/null | tail -1)
  f=$(/usr/bin/time -f "%e %U %S %M" ffmpeg -nostdin -v error -i "$work/long.flv" -c copy -f flv "$work/remux.flv" 2>&1 | tail -1)
  echo "run $run  qingtong-cli repair: $q   ffmpeg -c copy: $f"
done
ls -l "$work"/long.repaired*.flv "$work/remux.flv"
