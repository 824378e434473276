#!/usr/bin/env bash
# MP4 conversion: qingtong-cli convert --mp4 on a 1 GiB FLV file against ffmpeg remuxing the
# same file to MP4 (-c copy -movflags +faststart: the index moved to the front, as ours is),
# three runs each, alternating. The file is a 20 s 720p H.264/AAC clip from ffmpeg's test
# sources (with B-frames) repeated with running times by bench_flv.
#   bench/post/run.sh [BUILD_DIR] [MIB]
set -euo pipefail
. "$(dirname "$0")/../common.sh"
build=${1:-build-bench}
mib=${2:-1024}
bin="$build/bench/flv/bench_flv"
cli="$build/src/cli/qingtong-cli"
bench_need "$build" bench/flv/bench_flv src/cli/qingtong-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench_clip "$work/clip.flv" -bf 2
"$bin" make "$work/clip.flv" "$work/long.flv" "$mib"
ls -l "$work/long.flv"
cat "$work/long.flv" > /dev/null   # into the page cache for both

echo "== $mib MiB (wall s, user s, sys s, max RSS KiB)"
for run in 1 2 3; do
  rm -f "$work/long.mp4" "$work/ffmpeg.mp4"
  q=$(/usr/bin/time -f "%e %U %S %M" "$cli" --dir "$work" convert "$work/long.flv" --mp4 2>&1 >/dev/null | tail -1)
  f=$(/usr/bin/time -f "%e %U %S %M" ffmpeg -nostdin -v error -i "$work/long.flv" -c copy -movflags +faststart \
        "$work/ffmpeg.mp4" 2>&1 | tail -1)
  echo "run $run  qingtong-cli convert: $q   ffmpeg -c copy: $f"
done
ls -l "$work/long.mp4" "$work/ffmpeg.mp4"
for f in long.mp4 ffmpeg.mp4; do
  echo "$f: $(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/$f") pictures"
done
