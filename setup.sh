#!/usr/bin/env bash
# Installs what Morvane needs on Debian 12, then builds it.
#   ./setup.sh            install packages and build (build/)
#   ./setup.sh install    also install the programs into /opt/morvane and start the system, or
#                         upgrade the installed system to this build, keeping its settings
#   ./setup.sh uninstall [--yes] [--keep-logs]   take the installed system off this machine
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = uninstall ]; then
  shift
  exec tools/uninstall-system "$@"
fi

packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libpcre2-dev libsqlite3-dev libcurl4-openssl-dev libc-ares-dev libasio-dev
  libzip-dev zipcmp zipmerge ziptool uuid-dev qt6-base-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libnftables-dev libssl-dev ca-certificates curl
  clang libclang-rt-14-dev iproute2 util-linux procps
  # The tests hold the settings store's write lock with sqlite3's shell, as an administrator may.
  sqlite3
  # Firefox follows the system trust store through p11-kit's module; the browsers' test runs
  # Debian's chromium and firefox-esr.
  p11-kit-modules chromium firefox-esr
)

# The multi-pattern scanner: Hyperscan on amd64, its fork Vectorscan where Debian has that.
case "$(dpkg --print-architecture)" in
  amd64) packages+=(libhyperscan-dev) ;;
  arm64 | ppc64el) packages+=(libvectorscan-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_type=${BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
cmake --build build

if [ "${1:-}" = install ]; then
  tools/install-system
fi
