#!/usr/bin/env bash
# Installs the Debian packages the build needs (from deps/debian-packages.txt,
# only those missing), makes sure a comma-decimal locale exists for the locale
# tests, then configures and builds Orvenna in ./build (every target, or those
# named in ORVENNA_BUILD_TARGETS).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

pkgs=$(grep -vE '^\s*(#|$)' deps/debian-packages.txt)
missing=()
for p in $pkgs; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The number-format tests run under de_DE.UTF-8; generate it when it is absent.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ "$(id -u)" -eq 0 ] && [ -f /etc/locale.gen ]; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null || true
  fi
fi

# ORVENNA_PACKAGES_ONLY=1 stops here: the packages and the locale only.
if [ "${ORVENNA_PACKAGES_ONLY:-0}" = 1 ]; then
  exit 0
fi

BUILD_TYPE=${ORVENNA_BUILD_TYPE:-RelWithDebInfo}
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${ORVENNA_CMAKE_ARGS:-}
# ORVENNA_BUILD_TARGETS names the targets to build (all of them when unset).
targets=()
for t in ${ORVENNA_BUILD_TARGETS:-}; do
  targets+=(--target "$t")
done
cmake --build "$ROOT/build" --parallel "$(nproc)" "${targets[@]}"
