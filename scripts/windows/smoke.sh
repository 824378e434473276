#!/usr/bin/env bash
# qingtong-cli.exe under wine against the Linux fake service on 127.0.0.1, in a run directory
# with Chinese characters in its name: adds two users, records a live stream of real media to
# its end, and checks the file with ffprobe (on Linux). Exit 0 when all of that worked.
#   scripts/windows/smoke.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]
#   (defaults build-windows and build; the Linux build needs the fake-service target)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
repo="$(cd "$here/../.." && pwd)"
cli="$(cd "${1:-$repo/build-windows}" && pwd)/src/cli/qingtong-cli.exe"
fake="$(cd "${2:-$repo/build}" && pwd)/tools/fake-service/fake-service"
for f in "$cli" "$fake"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "smoke: $f is missing" >&2; exit 1; }
done
export WINEPREFIX="${WINEPREFIX:-$windows_cache/wine}" WINEDEBUG=-all

top=$(mktemp -d /tmp/qingtong-win-smoke.XXXXXX)
run="$top/青铜 运行"
mkdir -p "$run"
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$top"
}
trap cleanup EXIT

# Ten seconds of real media, sent at the pace of its timestamps.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 10 \
  -c:v libx264 -preset ultrafast -g 25 -c:a aac -f flv "$top/sample.flv"
cat >"$top/smoke.scenario" <<EOF
user MS4wLjABAAAAlive-Anchor_01 58712345678 "青桐主播" qingtong.tv 1024 live 7312345678901234567
user MS4wLjABAAAAquiet-User_02 3456789012345678901 "安静的人" - 98765 offline 7300000000000000002
shortlink kP9xQ2mZr7L user MS4wLjABAAAAlive-Anchor_01
sharecode aB3dE5fG7hJ user MS4wLjABAAAAquiet-User_02
stream 7312345678901234567 file $top/sample.flv
EOF
"$fake" --quiet --run-dir "$run" "$top/smoke.scenario" >"$top/fake.out" 2>&1 &
fake_pid=$!
for _ in $(seq 100); do
  grep -q "serving on" "$top/fake.out" && break
  sleep 0.1
done
host=$(sed -n 's/^; serving on https:\/\/\([^ ]*\).*/\1/p' "$top/fake.out")
[ -n "$host" ] || { cat "$top/fake.out" >&2; exit 1; }

dir="Z:${run//\//\\}"
wine "$cli" --dir "$dir" add "https://$host/kP9xQ2mZr7L/" "##aB3dE5fG7hJ##" | tee "$top/add.out"
grep -q "成功：2" "$top/add.out"
wine "$cli" --dir "$dir" list
wine "$cli" --dir "$dir" monitor --sweeps 1 --sweep-pause-ms 100 | tee "$top/monitor.out"
grep -q "下载完成" "$top/monitor.out"

flv=$(find "$run/Download" -name '*.flv' | head -n1)
[ -n "$flv" ] || { echo "smoke: no recording" >&2; exit 1; }
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$flv")
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$flv")
echo "smoke: $(basename "$flv"): $duration s, $frames video frames"
awk -v d="$duration" -v f="$frames" 'BEGIN { exit !(d > 9.5 && d < 10.5 && f >= 245) }'
echo "smoke: passed"
