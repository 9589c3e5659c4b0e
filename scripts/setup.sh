#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build and the tests need, only those missing. Node.js and npm
# (for the MCP SDK end-to-end test) count as present when their command is on PATH or an installed
# package ships it: another packaging of Node.js brings npm along and conflicts with Debian's.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libasio-dev nlohmann-json3-dev libicu-dev libhowardhinnant-date-dev tzdata
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zsh fish curl
  clang libclang-rt-14-dev clang-format
  groff-base
)
commands=(node:nodejs npm:npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
for entry in "${commands[@]}"; do
  command=${entry%%:*}
  if ! command -v "$command" >/dev/null 2>&1 && ! dpkg-query -S "/usr/bin/$command" >/dev/null 2>&1; then
    missing+=("${entry#*:}")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
