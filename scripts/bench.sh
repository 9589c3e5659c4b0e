#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# End-to-end performance figures from one run, printed as one Markdown table: each measure beside
# a reference measured in the same run, and their ratio.
#   - `palavox status` against a static C client making the same two requests (bench/status-client.c);
#   - `palavox --version` against an empty C program linked the same way (static, position-independent);
#   - `palavox mcp` up to its initialize reply against an empty C program;
#   - serial MCP round trips over pipes: tools/list against ping on the same server, and against
#     `cat` echoing the same lines (the harness's own floor, bench/mcp-serial.c);
#   - rendering per segment at 1,000,000 segments against 100,000 (palavox-bench-render);
#   - a 1 GiB upload through `palavox transcribe` against `curl -T` (time, peak memory), and the
#     peak memory of a 4 GiB upload;
#   - the HTTP client reading a 256 MiB reply (palavox-bench-read) against a C reader that keeps the
#     body (bench/large-reply-reader.c), both from the same peer answering from memory
#     (bench/reply-server.c): time and peak memory;
#   - a large transcript reply (about 61 MiB) from the same kind of peer: `palavox export` and
#     `palavox transcript show` against `curl -o` of the same reply (time, peak memory beside the
#     reply's size), and decoding the reply against a plain copy of its bytes (palavox-bench-decode).
# Whole processes are timed in turn (A B A B ...) by bench/proctime.c; ratios are medians of pairs.
# Usage: scripts/bench.sh            (builds into $BUILD_DIR, default build/, then measures)
#   RUNS=50 ROUNDS=3 UPLOAD_RUNS=3 MCP_REQUESTS=20000 UPLOAD_BYTES=1073741824 \
#   LARGE_UPLOAD_BYTES=4294967296 READ_BYTES=268435456 READ_RUNS=7 REPLY_BYTES=64000000 REPLY_RUNS=5 \
#   BUILD_DIR=build scripts/bench.sh
#   BIN_DIR=<folder> measures the palavox, palavox-standin, palavox-bench-render, palavox-bench-read
#   and palavox-bench-decode found there (another build) instead; LARGE_UPLOAD_BYTES=0 leaves the
#   large upload out, READ_RUNS=0 the 256 MiB read.
# Needs cc and curl. Not part of the test suite: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-50}
ROUNDS=${ROUNDS:-3}
UPLOAD_RUNS=${UPLOAD_RUNS:-3}
MCP_REQUESTS=${MCP_REQUESTS:-20000}
UPLOAD_BYTES=${UPLOAD_BYTES:-1073741824}
LARGE_UPLOAD_BYTES=${LARGE_UPLOAD_BYTES:-4294967296}
READ_BYTES=${READ_BYTES:-268435456}
READ_RUNS=${READ_RUNS:-7}
REPLY_BYTES=${REPLY_BYTES:-64000000}
REPLY_RUNS=${REPLY_RUNS:-5}

if [ -z "${BIN_DIR:-}" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target palavox palavox-standin palavox-bench-render palavox-bench-read \
    palavox-bench-decode >/dev/null
  BIN_DIR="$BUILD_DIR/bin"
fi
bin=$BIN_DIR

work=$(mktemp -d)
standin_pid=
read_pid=
reply_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; fi
  if [ -n "$read_pid" ]; then kill "$read_pid" 2>/dev/null || true; wait "$read_pid" 2>/dev/null || true; fi
  if [ -n "$reply_pid" ]; then kill "$reply_pid" 2>/dev/null || true; wait "$reply_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The reference programs, built here so that they need nothing but a C compiler.
tools="$work/tools"
mkdir -p "$tools"
cc -O2 -o "$tools/proctime" bench/proctime.c
cc -O2 -o "$tools/mcp-serial" bench/mcp-serial.c
cc -O2 -o "$tools/empty" bench/empty.c
cc -O2 -o "$tools/large-reply-reader" bench/large-reply-reader.c
# palavox is a static position-independent program: its start-up is set against one that is empty.
empty_kind="empty static position-independent C program"
if ! cc -O2 -static-pie -o "$tools/empty-static-pie" bench/empty.c 2>/dev/null; then
  cp "$tools/empty" "$tools/empty-static-pie"
  empty_kind="empty C program (dynamic: no static C library here)"
fi
cc -O2 -o "$tools/reply-server" bench/reply-server.c
cc -O2 -o "$tools/transcript-reply" bench/transcript-reply.c
status_client_kind="static C client"
if ! cc -static -O2 -o "$tools/status-client" bench/status-client.c 2>/dev/null; then
  cc -O2 -o "$tools/status-client" bench/status-client.c
  status_client_kind="C client (dynamic: no static C library here)"
fi

# Waits (ten seconds at most) until a server just started has made its socket $1.
wait_for_socket() {
  for _ in $(seq 200); do
    [ -S "$1" ] && break
    sleep 0.05
  done
}

socket="$work/palavox-api.sock"
export PALAVOX_SOCKET="$socket"
# Jobs finish at once (the first poll finds them done), so that a transcription measures the upload
# and not the stand-in's pretend work.
PALAVOX_STANDIN_JOB_MS=0 "$bin/palavox-standin" 2>"$work/standin.log" &
standin_pid=$!
wait_for_socket "$socket"
[ -S "$socket" ] || { echo "palavox-standin did not start" >&2; cat "$work/standin.log" >&2; exit 1; }

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }
# A row of wall times in ms: label, runs, ours, what it is measured against, its time, ratio, goal.
wall_row() {
  row "$1, wall, median of $2 pairs" "$(awk -v m="$3" 'BEGIN { printf "%.2f s", m / 1000 }')" \
    "$4: $(awk -v m="$5" 'BEGIN { printf "%.2f s", m / 1000 }')" "$6" "$7"
}

# --- start-up and the status round trip ------------------------------------------------------------
read -r status_ms client_ms status_ratio _ <<<"$("$tools/proctime" "$RUNS" "$bin/palavox" status -- "$tools/status-client")"
row "\`palavox status\` (two GETs), whole process, median of $RUNS pairs" "$status_ms ms" \
  "$status_client_kind, same two GETs: $client_ms ms" "$status_ratio" "≤ 1.6"

read -r version_ms empty_ms version_ratio _ <<<"$("$tools/proctime" "$RUNS" "$bin/palavox" --version -- "$tools/empty-static-pie")"
row "\`palavox --version\`, whole process, median of $RUNS pairs" "$version_ms ms" \
  "$empty_kind: $empty_ms ms" "$version_ratio" "≤ 1.4"

read -r mcp_start_ms empty_start_ms mcp_start_ratio <<<"$("$tools/mcp-serial" start "$RUNS" "$bin/palavox" mcp -- "$tools/empty")"
row "\`palavox mcp\` start to initialize reply, median of $RUNS pairs" "$mcp_start_ms ms" \
  "empty C program, start to end: $empty_start_ms ms" "$mcp_start_ratio" "≤ 2"

# --- MCP serial round trips ------------------------------------------------------------------------
# Rounds of tools/list, ping and cat in turn; the median of each.
list_rates=() ping_rates=() cat_rates=()
for _ in $(seq "$ROUNDS"); do
  list_rates+=("$("$tools/mcp-serial" rate "$MCP_REQUESTS" tools/list "$bin/palavox" mcp)")
  ping_rates+=("$("$tools/mcp-serial" rate "$MCP_REQUESTS" ping "$bin/palavox" mcp)")
  cat_rates+=("$("$tools/mcp-serial" rate "$MCP_REQUESTS" tools/list cat)")
done
list_rate=$(printf '%s\n' "${list_rates[@]}" | median)
ping_rate=$(printf '%s\n' "${ping_rates[@]}" | median)
cat_rate=$(printf '%s\n' "${cat_rates[@]}" | median)
row "\`palavox mcp\` serial tools/list round trips, $MCP_REQUESTS requests, median of $ROUNDS" "$list_rate/s" \
  "ping on the same server and harness: $ping_rate/s" "$(ratio "$list_rate" "$ping_rate")" "≥ 0.7, ≥ 15,000/s"
row "\`palavox mcp\` serial tools/list round trips" "$list_rate/s" \
  "\`cat\` echoing the same lines (harness floor): $cat_rate/s" "$(ratio "$list_rate" "$cat_rate")" ""

# --- rendering -------------------------------------------------------------------------------------
# Segments per second at each size, from the median CPU time (user and system, page faults
# included) per iteration of repetitions run in random order: on a shared machine wall time also
# counts the waits for a CPU.
declare -A per_second=()
while IFS=, read -r name _ _ cpu_time unit _; do
  format=$(echo "$name" | sed -E 's/"BM_Render([A-Za-z]+)\/.*/\1/' | tr '[:upper:]' '[:lower:]')
  count=$(echo "$name" | sed -E 's/.*\/([0-9]+)_median"?$/\1/')
  per_second[$format/$count]=$(awk -v n="$count" -v t="$cpu_time" -v u="$unit" \
    'BEGIN { s = (u == "ns") ? 1e-9 : (u == "us") ? 1e-6 : (u == "ms") ? 1e-3 : 1; printf "%.0f", n / (t * s) }')
done < <("$bin/palavox-bench-render" --benchmark_filter='/(100000|1000000)$' --benchmark_repetitions="$ROUNDS" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=csv \
  2>/dev/null | grep '^"BM_.*_median"')
for format in txt srt vtt md json; do
  large=${per_second[$format/1000000]:-}
  small=${per_second[$format/100000]:-}
  [ -n "$large" ] && [ -n "$small" ] || continue
  row "render $format, segments per CPU second at 1,000,000 segments, median of $ROUNDS" \
    "$(awk -v r="$large" 'BEGIN { printf "%.2f M/s", r / 1e6 }')" \
    "at 100,000 segments: $(awk -v r="$small" 'BEGIN { printf "%.2f M/s", r / 1e6 }')" "$(ratio "$large" "$small")" "≥ 0.8"
done

# --- uploads ---------------------------------------------------------------------------------------
size_label() { awk -v b="$1" 'BEGIN { printf (b >= 1073741824 ? "%g GiB" : "%g MiB"), (b >= 1073741824 ? b / 1073741824 : b / 1048576) }'; }
upload() {
  local bytes=$1 runs=$2 media="$work/upload.m4a"
  truncate -s "$bytes" "$media"  # sparse: reads as zeros without taking disk space
  "$tools/proctime" "$runs" "$bin/palavox" transcribe "$media" -- curl -sf --unix-socket "$socket" -X POST -T "$media" \
    -H 'Expect:' -H 'X-Palavox-Filename: upload.m4a' http://localhost/api/v1/transcriptions || echo "failed"
  rm -f "$media"
}
read -r cli_ms curl_ms upload_ratio cli_peak curl_peak <<<"$(upload "$UPLOAD_BYTES" "$UPLOAD_RUNS")"
label=$(size_label "$UPLOAD_BYTES")
if [ "$cli_ms" = failed ]; then
  row "upload of $label through \`palavox transcribe\`" "failed" "" "" ""
else
  wall_row "upload of $label: \`palavox transcribe\` (upload and job poll)" "$UPLOAD_RUNS" "$cli_ms" \
    "\`curl -T\` of the same file" "$curl_ms" "$upload_ratio" "≤ 1.0"
  row "upload of $label: peak memory" "$(mib "$cli_peak")" "\`curl -T\`: $(mib "$curl_peak")" \
    "$(ratio "$cli_peak" "$curl_peak")" "≤ 16 MiB"
fi
if [ "$LARGE_UPLOAD_BYTES" -gt 0 ]; then
  read -r cli_ms _ _ cli_peak curl_peak <<<"$(upload "$LARGE_UPLOAD_BYTES" 1)"
  label=$(size_label "$LARGE_UPLOAD_BYTES")
  if [ "$cli_ms" = failed ]; then
    row "upload of $label through \`palavox transcribe\`" "failed" "" "" ""
  else
    row "upload of $label: peak memory, one run" "$(mib "$cli_peak")" "\`curl -T\`: $(mib "$curl_peak")" \
      "$(ratio "$cli_peak" "$curl_peak")" "≤ 16 MiB"
  fi
fi

# --- a large reply ---------------------------------------------------------------------------------
if [ "$READ_RUNS" -gt 0 ]; then
  read_socket="$work/large-reply.sock"
  "$tools/transcript-reply" "$READ_BYTES" >"$work/large-reply.json"
  "$tools/reply-server" "$read_socket" "$work/large-reply.json" 2>"$work/large-reply-server.log" &
  read_pid=$!
  wait_for_socket "$read_socket"
  label=$(size_label "$READ_BYTES")
  read -r read_ms reader_ms read_ratio read_peak reader_peak <<<"$(PALAVOX_SOCKET="$read_socket" "$tools/proctime" \
    "$READ_RUNS" "$bin/palavox-bench-read" -- "$tools/large-reply-reader" || echo failed)"
  if [ "$read_ms" = failed ]; then
    row "read of a $label reply through the HTTP client" "failed" "" "" ""
  else
    row "read of a $label reply: HTTP client (\`UnixHTTPClient::get\`), whole process, median of $READ_RUNS pairs" \
      "$read_ms ms" "C reader keeping the body, same peer: $reader_ms ms" "$read_ratio" "≈ 1.0"
    row "read of a $label reply: peak memory" "$(mib "$read_peak")" "C reader: $(mib "$reader_peak")" \
      "$(ratio "$read_peak" "$reader_peak")" "≈ 1.0"
  fi
fi

# --- a large transcript reply ----------------------------------------------------------------------
reply="$work/reply.json"
reply_socket="$work/reply.sock"
"$tools/transcript-reply" "$REPLY_BYTES" >"$reply"
reply_kib=$(( $(stat -c %s "$reply") / 1024 ))
"$tools/reply-server" "$reply_socket" "$reply" 2>"$work/reply-server.log" &
reply_pid=$!
wait_for_socket "$reply_socket"
reply_label=$(awk -v k="$reply_kib" 'BEGIN { printf "%.0f MiB", k / 1024 }')
curl_reply=(curl -sf --unix-socket "$reply_socket" -o "$work/curl-reply.out" http://localhost/api/v1/transcriptions/long)
against_curl() {
  local label=$1
  shift
  local ms curl_ms time_ratio peak curl_peak
  read -r ms curl_ms time_ratio peak curl_peak <<<"$("$tools/proctime" "$REPLY_RUNS" env PALAVOX_SOCKET="$reply_socket" \
    "$bin/palavox" "$@" -- "${curl_reply[@]}" || echo failed)"
  if [ "$ms" = failed ]; then
    row "$label, $reply_label reply" "failed" "" "" ""
    return
  fi
  wall_row "$label, $reply_label reply" "$REPLY_RUNS" "$ms" "\`curl -o\` of the same reply" "$curl_ms" "$time_ratio" "≤ 3"
  row "$label, $reply_label reply: peak memory" "$(mib "$peak")" \
    "the reply: $reply_label (\`curl -o\`: $(mib "$curl_peak"))" "$(ratio "$peak" "$reply_kib")" "≤ 2.5"
}
against_curl "\`palavox export --format json -o\`" export long --format json -o "$work/export.json"
against_curl "\`palavox export --format txt -o\`" export long --format txt -o "$work/export.txt"
against_curl "\`palavox transcript show\`" transcript show long

# CPU time per decoding, as for rendering above.
declare -A decode_ms=()
while IFS=, read -r name _ _ cpu_time unit _; do
  step=$(echo "$name" | sed -E 's/"BM_([A-Za-z]+)_median"/\1/')
  decode_ms[$step]=$(awk -v t="$cpu_time" -v u="$unit" \
    'BEGIN { s = (u == "ns") ? 1e-6 : (u == "us") ? 1e-3 : (u == "ms") ? 1 : 1000; printf "%.1f", t * s }')
done < <(PALAVOX_BENCH_REPLY_BYTES="$REPLY_BYTES" "$bin/palavox-bench-decode" --benchmark_repetitions="$ROUNDS" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=csv \
  2>/dev/null | grep '^"BM_.*_median"')
copy=${decode_ms[CopyReply]:-}
if [ -n "$copy" ]; then
  for step in DecodeReply DecodeReplyTree; do
    [ -n "${decode_ms[$step]:-}" ] || continue
    what="reply read into its record"
    [ "$step" = DecodeReplyTree ] && what="reply decoded through a whole JSON value (parseJSON, decodeJSON)"
    row "$reply_label $what, CPU, median of $ROUNDS" "${decode_ms[$step]} ms" "plain copy of its bytes: $copy ms" \
      "$(ratio "${decode_ms[$step]}" "$copy")" ""
  done
fi

echo "| measure | palavox | reference, same run | ratio | goal |"
echo "|---|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
echo
build_type=$(grep -m1 '^CMAKE_BUILD_TYPE:' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null | cut -d= -f2 || true)
echo "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -sr), programs: $bin (${build_type:-Release})."
