#!/usr/bin/env bash
# Installs everything Lumora needs to build, run and test on a fresh Debian 12 machine.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake pkg-config git
  libopenscenegraph-dev openscenegraph
  libjsoncpp-dev libcurl4-openssl-dev libzip-dev
  libx11-dev libxcomposite-dev libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri mesa-utils
  xvfb xauth x11-utils
  fonts-droid-fallback fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev duktape-dev libpng-dev
  python3 bc
  mingw-w64-tools binutils-mingw-w64-i686
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
