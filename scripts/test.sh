#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs the whole test suite,
# first in the normal build, then under AddressSanitizer + UndefinedBehaviorSanitizer,
# then runs each fuzzer briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
if [ "${PALAVOX_SKIP_SANITIZE:-}" != "1" ]; then
  bash scripts/build.sh --sanitize
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 600
fi
if [ "${PALAVOX_SKIP_FUZZ:-}" != "1" ]; then
  # Each fuzzer for a few seconds on the seed corpus in fuzz/corpus/.
  bash scripts/fuzz.sh 5
fi
