#!/bin/sh
# Runs one of the browser tests with node: run-node.sh [--netns] SCRIPT
# --netns runs it in a network namespace of its own where 10.77.0.1 is an address of a veth
# pair (not loopback) and 127.0.0.1 works as usual.
# Exit code 77: the test can not run here (ctest shows it as skipped). Under CI
# (QINGTONG_CI set) a missing node or missing modules fail instead: the set-up installs both.
cd "$(dirname "$0")" || exit 2
missing=77
[ -n "${QINGTONG_CI:-}" ] && missing=1
command -v node >/dev/null 2>&1 || { echo "node is not installed (scripts/install-deps.sh)"; exit $missing; }
[ -d node_modules/puppeteer-core ] || { echo "node modules missing (npm ci in tests/web)"; exit $missing; }
if [ "$1" = "--netns" ]; then
  shift
  command -v ip >/dev/null 2>&1 || { echo "ip (iproute2) is not installed: skipped"; exit 77; }
  unshare -rn true 2>/dev/null || { echo "no network namespaces here (unshare -rn failed): skipped"; exit 77; }
  exec unshare -rn sh -c '
    set -e
    ip link set lo up
    ip link add qt0 type veth peer name qt1
    ip addr add 10.77.0.1/24 dev qt0
    ip addr add 10.77.0.2/24 dev qt1
    ip link set qt0 up
    ip link set qt1 up
    exec node "$@"' sh "$@"
fi
exec node "$@"
