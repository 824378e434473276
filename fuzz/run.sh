#!/usr/bin/env bash
# Builds the fuzz targets with clang 14 and runs each in turn, about SECONDS in all (split
# evenly, at least 10 s each), or only the targets named after SECONDS. Exits non-zero on any
# finding. Seeds: the JSONTestSuite parsing files for fuzz_json; for the FLV targets a small
# clip made by ffmpeg (when it is installed) and what is in it.
set -euo pipefail

seconds="${1:-120}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QINGTONG_FUZZ_BUILD:-$root/build-fuzz}"
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(fuzz_json fuzz_amf fuzz_codec_config fuzz_flv_stage fuzz_http_request)
fi
each=$(( seconds / ${#targets[@]} ))
(( each < 10 )) && each=10

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQINGTONG_BUILD_FUZZ=ON -DQINGTONG_BUILD_TESTS=OFF -DQINGTONG_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j2

seeds="$build/seeds"
if [[ ! -d "$seeds/stage" ]] && command -v ffmpeg >/dev/null && command -v python3 >/dev/null; then
  mkdir -p "$seeds"
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=22050 \
    -t 2 -c:v libx264 -g 5 -c:a aac -b:a 16k -f flv "$seeds/clip.flv"
  python3 "$root/fuzz/seeds.py" "$seeds/clip.flv" "$seeds"
fi

for target in "${targets[@]}"; do
  case "$target" in
    fuzz_json) seed="$root/tests/data/json-test-suite/test_parsing"; max_len=65536 ;;
    fuzz_amf) seed="$seeds/amf"; max_len=4096 ;;
    fuzz_codec_config) seed="$seeds/codec"; max_len=1024 ;;
    fuzz_flv_stage) seed="$seeds/stage"; max_len=131072 ;;
    fuzz_http_request) seed="$root/fuzz/seeds-http"; max_len=8192 ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  corpus="$build/corpus/${target#fuzz_}"
  artifacts="$build/artifacts/${target#fuzz_}/"
  mkdir -p "$corpus" "$artifacts" "$seed"
  echo "== $target, ${each} s"
  # New inputs go to the writable corpus; the seed folder is only read.
  "$build/fuzz/$target" "$corpus" "$seed" \
    -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$artifacts" -print_final_stats=1
done
