#!/usr/bin/env bash
# Installs what building and running need on a fresh Debian 12 machine (run
# as root); with --tests also what the tests and benchmarks need. Safe to run
# again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake ninja-build pkg-config ccache
  # native libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libasio-dev libbrotli-dev
  libsqlite3-dev libssl-dev libcurl4-openssl-dev libjpeg62-turbo-dev
  zlib1g-dev libbz2-dev libzstd-dev
  libpcre2-dev libicu-dev
  # the request reader's fast path for large requests
  libsimdjson-dev
  # TLS certificates of the system's store, for downloads over https
  ca-certificates
  # the browser's web process aborts without a GL driver
  libgl1-mesa-dri
  # page build
  nodejs npm
)
tests=(
  # the format check
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 webkit2gtk-driver xvfb xauth libx11-dev libxtst-dev
  # the download benchmark's reference
  curl
  # the image tests compare with ImageMagick and decode with djpeg
  imagemagick libjpeg-turbo-progs
  # the zip tests check archives with other tools (and remake their fixtures with zip, 7z, Python)
  unzip libarchive-tools zip p7zip-full python3
)
[ "${1:-}" = --tests ] && packages+=("${tests[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then :; else
    # A Node.js and npm that are already on PATH serve; Debian's are only a fallback.
    missing=("${missing[@]/nodejs/}"); missing=("${missing[@]/npm/}")
  fi
  read -r -a missing <<<"${missing[*]}"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing system packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci starts by removing node_modules: only when it is missing or older than the lock file.
if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  echo "== installing the page's packages (npm ci)"
  (cd web && npm ci --no-audit --no-fund)
fi
