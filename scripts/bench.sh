#!/usr/bin/env bash
# Start-up benchmark: the metadata answer against a trivial C++ program that
# prints one line, in the same hyperfine run, plus the executable's size.
set -euo pipefail
bin=$(realpath "${1:-build/oxtel-sdk-gen}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <cstdio>\nint main() { std::puts("hello"); }\n' > "$work/trivial.cpp"
g++ -O2 -o "$work/trivial" "$work/trivial.cpp"
mkdir -p "$work/home"
export HOME="$work/home"
unset CIRROVA_HOME CF_HOME
"$bin" SendMetadata > /dev/null  # creates the host files once, as a real first run does
hyperfine --warmup 20 --runs 300 -N \
  --command-name trivial "$work/trivial" \
  --command-name "oxtel-sdk-gen SendMetadata" "$bin SendMetadata" \
  --export-json "$work/result.json"
python3 - "$work/result.json" <<'PY' 2>/dev/null || true
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']}: median {r['median'] * 1000:.2f} ms")
PY
echo "executable size: $(stat -c %s "$bin") bytes ($(du -h "$bin" | cut -f1))"
/usr/bin/time -v "$bin" SendMetadata 2>&1 >/dev/null | grep -E 'Maximum resident|Elapsed' || true
"$(dirname "$0")/bench_generate.sh" "$bin"
"$(dirname "$0")/bench_list.sh" "$bin" "$(dirname "$bin")/tests/oxtel_list_bench_service"
