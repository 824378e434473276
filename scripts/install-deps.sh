#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running qingtong needs.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev fonts-noto-cjk
  libcurl4-openssl-dev libssl-dev openssl curl libspdlog-dev libxxhash-dev ffmpeg
  libavformat-dev libavcodec-dev libavutil-dev rclone
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev rapidjson-dev libsimdjson-dev
  zlib1g-dev libnanopb-dev nanopb protobuf-compiler libexpat1-dev
  chromium nodejs iproute2
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# npm comes with nodejs from some sources and as a package of its own from Debian.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi

# The browser tests' node modules (puppeteer-core; it never downloads a browser), exactly as
# tests/web/package-lock.json pins them; installed again only when the lock file changed.
web="$(dirname "$0")/../tests/web"
stamp="$web/node_modules/.qingtong-lock"
if ! cmp -s "$web/package-lock.json" "$stamp"; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$web/package-lock.json" "$stamp"
fi
