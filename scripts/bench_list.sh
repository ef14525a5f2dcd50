#!/usr/bin/env bash
# `list --url` against a loopback stand-in whose every answer takes 25 ms:
# 200 applications over 4 pages, each with its environment, its document and
# a validation. Reports the wall time against the time the same requests
# take one after another, and the connections the plugin opened per host.
set -euo pipefail
bin=$(realpath "${1:-build/oxtel-sdk-gen}")
service=$(realpath "${2:-build/tests/oxtel_list_bench_service}")
apps=200 pages=4 delay_ms=25
work=$(mktemp -d)
coproc FAKE { "$service" "$apps" "$pages" "$delay_ms" "$work/cf"; }
trap 'kill "$FAKE_PID" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
read -r api docs ca <&"${FAKE[0]}"
mkdir -p "$work/home"
export HOME="$work/home" CF_HOME="$work/cf" SSL_CERT_FILE="$ca" CIRROVA_COLOR=false
unset CIRROVA_HOME

stats() { echo stats >&"${FAKE[1]}"; read -r line <&"${FAKE[0]}"; echo "$line"; }
field() { sed -E "s/.*$1=([0-9]+).*/\1/" <<<"$2"; }

before=$(stats)
start=$(date +%s.%N)
/usr/bin/time -o "$work/cpu.txt" -f "%U %S" "$bin" list --url > "$work/out.txt"
end=$(date +%s.%N)
after=$(stats)

rows=$(grep -c '^app-' "$work/out.txt" || true)
requests=$(( $(field requests "$after") - $(field requests "$before") ))
wall_ms=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", (e - s) * 1000 }')
bound_ms=$(( requests * delay_ms ))
echo "list --url: $rows rows, $requests requests, wall time ${wall_ms} ms," \
  "at most $(field most_in_flight "$after") requests in flight"
echo "sequential bound: $requests x ${delay_ms} ms = ${bound_ms} ms;" \
  "wall time is $(awk -v w="$wall_ms" -v b="$bound_ms" 'BEGIN { printf "%.1f", 100 * w / b }')% of it (goal: at most 10%)"
echo "plugin CPU time: $(awk '{ printf "%.2f s user, %.2f s system", $1, $2 }' "$work/cpu.txt")" \
  "(machine load average: $(cut -d' ' -f1 /proc/loadavg))"
echo "connections opened: API and generator host $(( $(field api_connections "$after") - $(field api_connections "$before") )), documents host $(( $(field docs_connections "$after") - $(field docs_connections "$before") ))"
[ "$rows" -eq "$apps" ] || { echo "expected $apps rows" >&2; exit 1; }
