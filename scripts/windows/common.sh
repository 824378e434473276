# Shared by the Windows build scripts (sourced, not run).
#   QINGTONG_WIN_DEPS  the cache folder (default ~/.cache/qingtong-windows); everything built
#                      from Debian's sources lands in a prefix below it, named after a hash of the
#                      script that built it, so a changed script builds a fresh prefix.

windows_cache="${QINGTONG_WIN_DEPS:-$HOME/.cache/qingtong-windows}"
windows_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
windows_triple=x86_64-w64-mingw32

# The prefix of one build: <cache>/<name>-<first 12 hex digits of the hash of the files given>
# (the script that builds it and what that script reads).
windows_prefix() {  # name file...
  local name=$1 hash
  shift
  hash=$(cat "$@" | sha256sum | cut -c1-12)
  echo "$windows_cache/$name-$hash"
}

# Runs apt-get as root, through sudo when needed.
windows_apt() {
  if [ "$(id -u)" -eq 0 ]; then apt-get "$@"; else sudo apt-get "$@"; fi
}

# Installs the Debian packages given that are missing; adds a deb-src entry for bookworm when apt
# knows no source package yet (apt-get source needs one).
windows_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  local need_src=0
  if ! apt-cache showsrc curl >/dev/null 2>&1 || [ -z "$(apt-cache showsrc curl 2>/dev/null)" ]; then
    need_src=1
    local entry=/etc/apt/sources.list.d/qingtong-deb-src.sources
    local text
    text=$'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    if [ "$(id -u)" -eq 0 ]; then printf '%s' "$text" >"$entry"; else printf '%s' "$text" | sudo tee "$entry" >/dev/null; fi
  fi
  if ((${#missing[@]})) || ((need_src)); then
    windows_apt update -qq
  fi
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive windows_apt install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Unpacks a Debian source package into $1/<package> (once) and prints the source folder; prints
# nothing and fails when apt can not fetch it.
windows_source() {  # workdir package
  local dir="$1/$2"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -q "$2" >"$dir/.apt-source.log" 2>&1); then
      tail -n 5 "$dir/.apt-source.log" >&2
      return 1
    fi
    touch "$dir/.unpacked"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# Prints the seconds since $1 (a value of $SECONDS) as "Ns".
windows_took() { echo "$((SECONDS - $1))s"; }

# Runs a command with its output in a log file; on failure shows the end of the log.
windows_logged() {  # log command...
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $* (log: $log)" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}
