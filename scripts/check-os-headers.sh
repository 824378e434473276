#!/usr/bin/env bash
# Fails when a source file in src/ or tools/ outside src/platform includes a header of the
# operating system (POSIX or Windows): every call into the system goes through the platform
# layer, which has one implementation per system. The C++ standard headers and third-party
# headers (httplib.h, curl, Qt) are fine.
#   scripts/check-os-headers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Headers of the systems themselves, as extended regular expressions of what stands in <...>.
os_headers='unistd\.h|fcntl\.h|sys/.*|signal\.h|poll\.h|termios\.h|pthread\.h|dirent\.h|dlfcn\.h|spawn\.h'
os_headers+='|netdb\.h|netinet/.*|arpa/.*|syslog\.h|pwd\.h|grp\.h|sched\.h|semaphore\.h|aio\.h|ifaddrs\.h|net/.*'
os_headers+='|windows\.h|winsock2?\.h|ws2tcpip\.h|ws2def\.h|mswsock\.h|winbase\.h|winnt\.h|winerror\.h|wincrypt\.h'
os_headers+='|bcrypt\.h|shlobj\.h|shellapi\.h|shlwapi\.h|objbase\.h|knownfolders\.h|processthreadsapi\.h|synchapi\.h'
os_headers+='|fileapi\.h|handleapi\.h|io\.h|direct\.h|process\.h|conio\.h|share\.h|tlhelp32\.h|psapi\.h|iphlpapi\.h'

# Files still waiting for their move onto the platform layer, each with the reason.
allowed=()

found=$(grep -rniE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' \
  "^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${os_headers})>" src tools | grep -v '^src/platform/' || true)
for file in "${allowed[@]}"; do
  found=$(grep -v "^${file}:" <<<"$found" || true)
done
if [[ -n $found ]]; then
  echo "check-os-headers: operating-system headers outside src/platform (use or extend the platform layer):" >&2
  echo "$found" >&2
  exit 1
fi
echo "check-os-headers: no operating-system header outside src/platform"
