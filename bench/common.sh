# Shared by the benchmark scripts (sourced, not run): the build check, the scratch folder and
# the test clip that the long FLV files are made of.

# bench_need BUILD_DIR PATH... : every PATH (relative to BUILD_DIR) must be built; otherwise
# says how to build them and exits.
bench_need() {
  local build=$1 missing=0 targets=""
  shift
  for p in "$@"; do
    [ -x "$build/$p" ] || missing=1
    targets="$targets $(basename "$p")"
  done
  if [ "$missing" = 1 ]; then
    echo "build first: cmake -S . -B $build -DQINGTONG_BUILD_BENCH=ON -DQINGTONG_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release && cmake --build $build --target$targets"
    exit 1
  fi
}

# bench_clip OUT [FFMPEG_OPTION...] : a 20 s 720p H.264/AAC clip of ffmpeg's test sources.
bench_clip() {
  local out=$1
  shift
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=sample_rate=48000 \
    -t 20 -c:v libx264 -preset ultrafast "$@" -b:v 6M -g 60 -c:a aac -b:a 128k -f flv "$out"
}
