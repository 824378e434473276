#!/usr/bin/env bash
# Long-run check of the headless monitor (started by hand, not in CI):
#   bench/soak/soak.sh [MINUTES] [USERS]        (default: 30 minutes, 300 users)
# Runs `qingtong-cli monitor` against fake-service with USERS users, one in eight of them live:
# most streams end after a few seconds (so recordings start and end all the time), some break,
# some go silent, some are refused, a few never end. Every minute it samples the monitor's
# resident memory, threads, open files and memory maps, and prints them with a verdict per
# figure (flat or growing) from the samples after the first two minutes.
# BUILD_DIR (default build) must hold qingtong-cli and fake-service; they are built if missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
minutes=${1:-30}
users=${2:-300}
build=${BUILD_DIR:-build}
interval=${SOAK_INTERVAL:-60}   # seconds between samples (a minute; shorter only to try the script)
# SOAK_KEEP=1 keeps the run directory (its qingtong.log says why each recording ended).
cli=$build/src/cli/qingtong-cli
fake=$build/tools/fake-service/fake-service
if [ ! -x "$cli" ] || [ ! -x "$fake" ]; then
  cmake --build "$build" --target qingtong-cli fake-service -j"$(nproc)" >/dev/null
fi

run=$(mktemp -d /tmp/qingtong-soak-XXXXXX)
scenario=$run/soak.scenario
: > "$scenario"
: > "$run/userList.txt"
live=0
for ((i = 1; i <= users; i++)); do
  uid=$((880000000 + i))
  room=$((7400000000000000000 + i))
  if ((i % 8 == 0)); then
    live=$((live + 1))
    echo "user sec$i $uid soak$i - $i live $room" >> "$scenario"
    case $((live % 20)) in
      0) echo "stream $room flv" >> "$scenario" ;;            # never ends
      1 | 2 | 3) echo "stream $room flv 4 cut" >> "$scenario" ;;  # breaks
      4 | 5) echo "stream $room flv 3 stall" >> "$scenario" ;;    # goes silent
      6 | 7) echo "stream $room flv 0 404" >> "$scenario" ;;      # refused
      *) echo "stream $room flv $((3 + live % 6))" >> "$scenario" ;;  # ends after a few seconds
    esac
  else
    echo "user sec$i $uid soak$i - $i offline" >> "$scenario"
  fi
  printf 'soak%d--%d--%d\r\n' "$i" "$i" "$uid" >> "$run/userList.txt"
done
# A few bad answers of the service now and then.
echo "fail live notjson 50" >> "$scenario"
echo "fail room reset 20" >> "$scenario"

"$fake" --quiet --run-dir "$run" "$scenario" > "$run/fake.out" 2>&1 &
fake_pid=$!
cleanup() {
  kill "$fake_pid" 2>/dev/null || true
  [ -n "${monitor_pid:-}" ] && kill -9 "$monitor_pid" 2>/dev/null || true
  if [ -n "${SOAK_KEEP:-}" ]; then echo "run directory kept: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT
for _ in $(seq 50); do grep -q "serving" "$run/fake.out" 2>/dev/null && break; sleep 0.1; done

"$cli" --dir "$run" monitor --row-pause-ms 20 --sweep-pause-ms 1000 --stall-seconds 10 > "$run/monitor.out" 2>&1 &
monitor_pid=$!

sample() {
  local status=/proc/$monitor_pid/status
  local rss threads fds maps files
  rss=$(awk '/^VmRSS:/ {print $2}' "$status")
  threads=$(awk '/^Threads:/ {print $2}' "$status")
  fds=$(find /proc/$monitor_pid/fd -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  maps=$(wc -l < /proc/$monitor_pid/maps)
  files=$(grep -c "下载状态: 正在下载" "$run/monitor.out" || true)
  echo "$1 $rss $threads $fds $maps $files"
}

echo "soak: $users users ($live live), $minutes minutes, run directory $run" >&2
samples=()
for ((m = 0; m <= minutes; m++)); do
  if ((m == 0)); then sleep 5; else sleep "$interval"; fi
  kill -0 "$monitor_pid" 2>/dev/null || { echo "soak: the monitor ended early" >&2; tail -20 "$run/monitor.out" >&2; exit 1; }
  s=$(sample "$m")
  samples+=("$s")
  echo "soak: $s" >&2
  # Keep the disk from filling: recordings that have ended are removed now and then.
  find "$run/Download" -name '*.flv' -mmin +2 -delete 2>/dev/null || true
done
kill -TERM "$monitor_pid"
code=0
wait "$monitor_pid" || code=$?
monitor_pid=

echo "| minute | resident KiB | threads | open files | memory maps | recordings started |"
echo "|---:|---:|---:|---:|---:|---:|"
for s in "${samples[@]}"; do
  read -r m rss threads fds maps files <<< "$s"
  echo "| $m | $rss | $threads | $fds | $maps | $files |"
done

echo
echo "end texts of the recordings:"
grep -o "下载状态: [^ ]*" "$run/monitor.out" | grep -v 正在下载 | sort | uniq -c | sed 's/^/  /'

# Verdict per figure: the median of the last third of the samples against the median of as
# many samples from minute 2 on. Threads and open files follow the recordings running at the
# moment of a sample, which come and go by the dozen; medians over a third of the run see
# through that, where a few samples would not.
printf '%s\n' "${samples[@]}" | awk -v code="$code" '
  { m[NR] = $1; v[2, NR] = $2; v[3, NR] = $3; v[4, NR] = $4; v[5, NR] = $5; n = NR }
  function median(c, from, count,   i, j, t, a) {
    for (i = 1; i <= count; i++) a[i] = v[c, from + i - 1]
    for (i = 2; i <= count; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2 }
  END {
    split("resident memory,threads,open files,memory maps", name, ",")
    split("2048,4,4,20", slack, ",")
    if (n < 7) { print "verdict: too short a run to judge (7 samples needed)"; exit }
    # Sample 1 is minute 0; judging starts at minute 2 (sample 3).
    w = int((n - 2) / 3); if (w < 2) w = 2
    for (c = 2; c <= 5; c++) {
      early = median(c, 3, w); late = median(c, n - w + 1, w)
      grow = late - early
      verdict = (grow > slack[c - 1] && grow > early * 0.10) ? "GROWING" : "flat"
      printf "verdict: %-15s %s (%d -> %d, medians of %d samples)\n", name[c - 1], verdict, early, late, w
    }
    printf "monitor exit status after SIGTERM: %d\n", code
  }'
