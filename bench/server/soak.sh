#!/usr/bin/env bash
# A long run of qingtong-cli serve: USERS users of the fake service (LIVE of them live, each
# streaming about 50 KB/s), CLIENTS event-stream clients, and churn: every 10 s one recording
# is stopped from the API (the next sweep starts a new one), every 30 s one user is removed
# and added again by its share link and one client reconnects. Every 30 s a line with the
# server's resident memory, threads and open descriptors.
#   bench/server/soak.sh [BUILD_DIR] [MINUTES] [USERS] [LIVE] [CLIENTS]
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
minutes=${2:-30}
users=${3:-300}
live=${4:-10}
clients=${5:-20}
cli="$build/src/cli/qingtong-cli"
fake="$build/tools/fake-service/fake-service"
work=$(mktemp -d /tmp/qt-soak-XXXXXX)
pids=()
start() {  # start NAME CMD...: in the background, its pid remembered
  local name=$1; shift
  sh -c 'echo $$ > "$0"; exec "$@"' "$work/$name.pid" "$@" > "$work/$name.out" 2>&1 &
  sleep 0.2
  pids+=("$(cat "$work/$name.pid")")
}
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT

: > "$work/world.scenario"
: > "$work/userList.txt"
for i in $(seq 1 "$users"); do
  uid=$((58700000000 + i))
  if [ "$i" -le "$live" ]; then
    room=$((7300000000000000000 + i))
    echo "user sec$i $uid soak$i - $i live $room" >> "$work/world.scenario"
    echo "stream $room flv" >> "$work/world.scenario"
  else
    echo "user sec$i $uid soak$i - $i offline" >> "$work/world.scenario"
  fi
  printf 'code%07d' "$i" | awk -v s="sec$i" '{print "shortlink " $0 " user " s}' >> "$work/world.scenario"
  printf 'soak%d--soak%d--%d\r\n' "$i" "$i" "$uid" >> "$work/userList.txt"
done
start fake "$fake" --run-dir "$work" --quiet "$work/world.scenario"
for _ in $(seq 50); do grep -q 'serving on' "$work/fake.out" && break; sleep 0.2; done
fakeport=$(grep -o 'serving on https://127.0.0.1:[0-9]*' "$work/fake.out" | grep -o '[0-9]*$')

start serve "$cli" --dir "$work" serve --listen 127.0.0.1:0 --row-pause-ms 20 --sweep-pause-ms 1000
for _ in $(seq 50); do grep -q 'serving http' "$work/serve.out" && break; sleep 0.2; done
url=$(grep -o 'serving http://[^ ]*' "$work/serve.out" | cut -d' ' -f2)
serve=${pids[1]}
# On loopback the API takes the run's access token.
auth="Authorization: Bearer $(cat "$work/serve.token")"
echo "serve pid $serve at $url; fake service on $fakeport; $users users, $live live, $clients clients, $minutes min"

client() { start "client$1" curl -sN -H "$auth" "${url}api/events" -o /dev/null; }
for c in $(seq 1 "$clients"); do client "$c"; done

sample() {
  local rss threads fds
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$serve/status")
  threads=$(awk '/Threads/ {print $2}' "/proc/$serve/status")
  fds=$(ls "/proc/$serve/fd" | wc -l)
  printf '%6ss  rss %7s KiB  threads %4s  fds %4s  recordings %3s  files %4s\n' "$1" "$rss" "$threads" "$fds" \
    "$(curl -s -H "$auth" "${url}api/users" | grep -o '"recording":{' | wc -l)" "$(ls "$work/Download" 2>/dev/null | wc -l)"
}

end=$(( $(date +%s) + minutes * 60 ))
begin=$(date +%s)
tick=0
sample 0
while [ "$(date +%s)" -lt "$end" ]; do
  sleep 10
  tick=$((tick + 1))
  n=$(( (tick % live) + 1 ))
  curl -s -H "$auth" -X POST "${url}api/recordings/$((58700000000 + n))/stop" -o /dev/null
  if [ $((tick % 3)) -eq 0 ]; then
    m=$(( live + 1 + (tick % (users - live)) ))
    curl -s -H "$auth" -X DELETE "${url}api/users/$((58700000000 + m))" -o /dev/null
    curl -s -H "$auth" -X POST -H 'Content-Type: text/plain' --data-binary "$(printf 'https://127.0.0.1:%s/code%07d/' "$fakeport" "$m")" \
      "${url}api/users" -o /dev/null
    c=$(( (tick / 3) % clients + 1 ))
    kill "$(cat "$work/client$c.pid")" 2>/dev/null
    client "$c"
    # Ended recordings are not needed: keep the disk from filling.
    find "$work/Download" -name '*.flv' -mmin +1 -delete 2>/dev/null
    sample $(( $(date +%s) - begin ))
  fi
done
kill -TERM "$serve"
for _ in $(seq 100); do kill -0 "$serve" 2>/dev/null || break; sleep 0.1; done
echo "serve ended: $(kill -0 "$serve" 2>/dev/null && echo 'still running' || echo 'exited')"
grep -c '' "$work/qingtong.log" | xargs echo "log lines:"
grep -E '\[(warning|error)\]' "$work/qingtong.log" | cut -c27- | sort | uniq -c | sort -rn | head -10
