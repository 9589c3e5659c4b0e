#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs run-mcp-sdk-test.cmake when node and npm are on PATH; without them the test cannot run and
# says so with exit status 77, which ctest reports as skipped.
#   run-mcp-sdk-test.sh <cmake> <cmake -D arguments and -P script...>
for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not on PATH; the MCP SDK end-to-end test needs Node.js 18 or later with npm"
    exit 77
  fi
done
exec "$@"
