#!/usr/bin/env bash
# End-to-end performance figures, printed as one Markdown table:
#   - `palavox status` against palavox-standin beside curl doing the same GET over the socket;
#   - a 1 GiB upload through `palavox transcribe` beside curl POSTing the same file (time, peak memory);
#   - rendering 1,000,000 segments per format (the palavox-bench-render benchmark);
#   - MCP requests per second over a pipe (`palavox mcp`, tools/list and ping).
# Usage: scripts/bench.sh            (builds into $BUILD_DIR, default build/, then measures)
#   RUNS=50 UPLOAD_RUNS=3 MCP_REQUESTS=20000 UPLOAD_BYTES=1073741824 BUILD_DIR=build scripts/bench.sh
# Needs curl; peak memory needs /usr/bin/time (scripts/setup.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-50}
UPLOAD_RUNS=${UPLOAD_RUNS:-3}
MCP_REQUESTS=${MCP_REQUESTS:-20000}
UPLOAD_BYTES=${UPLOAD_BYTES:-1073741824}

cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target palavox palavox-standin palavox-bench-render >/dev/null
bin="$BUILD_DIR/bin"

work=$(mktemp -d)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

socket="$work/palavox-api.sock"
export PALAVOX_SOCKET="$socket"
# Jobs finish at once, so that a transcription measures the upload and not the stand-in's pretend work.
PALAVOX_STANDIN_JOB_MS=1 "$bin/palavox-standin" 2>"$work/standin.log" &
standin_pid=$!
for _ in $(seq 200); do
  [ -S "$socket" ] && break
  sleep 0.05
done
[ -S "$socket" ] || { echo "palavox-standin did not start" >&2; cat "$work/standin.log" >&2; exit 1; }

now_ns() { date +%s%N; }

# Wall time of one run in microseconds.
run_us() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null 2>&1
  end=$(now_ns)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Runs command A and command B in turn (A B A B ...) RUNS times after one warm-up each, so that a
# machine whose speed drifts affects both alike. Prints "<median A ms> <median B ms> <median A/B>".
# Usage: paired_medians RUNS A... -- B...
paired_medians() {
  local runs=$1
  shift
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  "${a[@]}" >/dev/null 2>&1 || true
  "${b[@]}" >/dev/null 2>&1 || true
  local pairs=()
  for _ in $(seq "$runs"); do pairs+=("$(run_us "${a[@]}") $(run_us "${b[@]}")"); done
  local ma mb mr
  ma=$(printf '%s\n' "${pairs[@]}" | awk '{ print $1 }' | median)
  mb=$(printf '%s\n' "${pairs[@]}" | awk '{ print $2 }' | median)
  mr=$(printf '%s\n' "${pairs[@]}" | awk '{ print ($2 > 0) ? $1 / $2 : 0 }' | median)
  awk -v a="$ma" -v b="$mb" -v r="$mr" 'BEGIN { printf "%.2f %.2f %.2f", a / 1000, b / 1000, r }'
}

# "<seconds> <peak KiB>" of one run, from /usr/bin/time ("n/a" for the peak without it);
# "failed failed" when the command fails.
timed_run() {
  if [ -x /usr/bin/time ]; then
    if ! /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" >/dev/null 2>"$work/run.err"; then
      echo "failed failed"
      return
    fi
    tail -n 1 "$work/time.out"
  else
    local start end
    start=$(now_ns)
    if ! "$@" >/dev/null 2>"$work/run.err"; then
      echo "failed failed"
      return
    fi
    end=$(now_ns)
    echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.2f", ns / 1e9 }') n/a"
  fi
}

# Median seconds and median peak memory (MiB) over UPLOAD_RUNS runs, as "<time>|<peak>".
median_time_and_peak() {
  local results=()
  for _ in $(seq "$UPLOAD_RUNS"); do results+=("$(timed_run "$@")"); done
  local mid=$(((${#results[@]} + 1) / 2)) time peak
  time=$(printf '%s\n' "${results[@]}" | awk '{ print $1 }' | sort -n | sed -n "${mid}p")
  peak=$(printf '%s\n' "${results[@]}" | awk '{ print $2 }' | sort -n | sed -n "${mid}p")
  if printf '%s\n' "${results[@]}" | grep -q '^failed'; then
    echo "failed: $(head -c 200 "$work/run.err" | tr '\n|' '  ')|"
  elif [ "$peak" = "n/a" ]; then
    echo "$time s|n/a"
  else
    echo "$time s|$(awk -v k="$peak" 'BEGIN { printf "%.0f MiB", k / 1024 }')"
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

rows=()

# --- status round trip ---------------------------------------------------------------------------
read -r status_ms curl_ms status_ratio <<<"$(paired_medians "$RUNS" "$bin/palavox" status -- \
  curl -sf --unix-socket "$socket" http://localhost/api/v1/status)"
rows+=("| \`palavox status\` vs \`curl --unix-socket\` GET /api/v1/status, whole process, median of $RUNS pairs | $status_ms ms | $curl_ms ms | $status_ratio |")

# --- 1 GiB upload --------------------------------------------------------------------------------
media="$work/upload.m4a"
truncate -s "$UPLOAD_BYTES" "$media"  # sparse: reads as zeros without taking disk space
size_label="$(awk -v b="$UPLOAD_BYTES" 'BEGIN { printf (b >= 1073741824 ? "%g GiB" : "%g MiB"), (b >= 1073741824 ? b / 1073741824 : b / 1048576) }')"
if "$bin/palavox" transcribe --help >/dev/null 2>&1; then
  IFS='|' read -r cli_time cli_peak <<<"$(median_time_and_peak "$bin/palavox" transcribe "$media")"
  IFS='|' read -r curl_time curl_peak <<<"$(median_time_and_peak curl -sf --unix-socket "$socket" -X POST -T "$media" \
    -H 'Expect:' -H 'X-Palavox-Filename: upload.m4a' http://localhost/api/v1/transcriptions)"
  rows+=("| upload of $size_label: \`palavox transcribe\` (upload and job poll) vs curl POST, wall, median of $UPLOAD_RUNS | $cli_time | $curl_time | $(ratio "${cli_time% s}" "${curl_time% s}") |")
  rows+=("| upload of $size_label: peak memory | $cli_peak | $curl_peak | $(ratio "${cli_peak% MiB}" "${curl_peak% MiB}") |")
else
  rows+=("| upload of $size_label through \`palavox transcribe\` | not implemented yet | | |")
fi
rm -f "$media"

# --- rendering -----------------------------------------------------------------------------------
while IFS=, read -r name _ real_time _ unit _; do
  format=$(echo "$name" | sed -E 's/"BM_Render([A-Za-z]+)\/.*/\1/' | tr '[:upper:]' '[:lower:]')
  rows+=("| render 1,000,000 segments as $format (palavox-bench-render, real time) | $(printf '%.0f' "$real_time") $unit | | |")
done < <("$bin/palavox-bench-render" --benchmark_filter='/1000000$' --benchmark_format=csv 2>/dev/null | grep '^"BM_')

# --- MCP throughput ------------------------------------------------------------------------------
mcp_rate() {
  local method=$1 file="$work/mcp-${1//\//-}.jsonl"
  awk -v n="$MCP_REQUESTS" -v m="$method" 'BEGIN { for (i = 1; i <= n; i++) printf "{\"jsonrpc\":\"2.0\",\"id\":%d,\"method\":\"%s\"}\n", i, m }' >"$file"
  local start end replies
  start=$(now_ns)
  replies=$(cat "$file" | "$bin/palavox" mcp | wc -l)
  end=$(now_ns)
  [ "$replies" -eq "$MCP_REQUESTS" ] || { echo "palavox mcp answered $replies of $MCP_REQUESTS $method requests" >&2; exit 1; }
  awk -v n="$MCP_REQUESTS" -v ns=$((end - start)) 'BEGIN { printf "%.0f", n / (ns / 1e9) }'
}
rows+=("| \`palavox mcp\` tools/list over a pipe, $MCP_REQUESTS requests | $(mcp_rate tools/list) req/s | | |")
rows+=("| \`palavox mcp\` ping over a pipe, $MCP_REQUESTS requests | $(mcp_rate ping) req/s | | |")

echo "| measure | palavox | curl | ratio |"
echo "|---|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
echo
build_type=$(grep -m1 '^CMAKE_BUILD_TYPE:' "$BUILD_DIR/CMakeCache.txt" | cut -d= -f2)
echo "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -sr), build: $BUILD_DIR (${build_type:-RelWithDebInfo})."
echo "\`palavox status\` makes two requests (the connection check reads the status, then the command reads it again); curl makes one."
