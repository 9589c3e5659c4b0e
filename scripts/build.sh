#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds into build/ (or build-asan/ with --sanitize), warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
args=(-DPALAVOX_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then dir=build-asan; args+=(-DPALAVOX_SANITIZE=ON -DPALAVOX_BENCH=OFF); fi
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
