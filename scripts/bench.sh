#!/usr/bin/env bash
# Benchmarks, each against a reference measured in the same hyperfine run:
# - start-up: the metadata answer, a command's help and a usage error against
#   a trivial C++ program that prints one line, built with the executable's
#   flags;
# - uploads: `validate FILE` of a 200 KB and a 70 MB document against
#   `curl -F` sending the same form to the same loopback service, and the
#   peak memory (maximum resident set) of both;
# - the executable's size, as built and stripped;
# - then `generate`'s download and extraction (bench_generate.sh), `list`
#   (bench_list.sh) and a download cut twice and resumed (bench_resume.sh).
# Usage: scripts/bench.sh [EXECUTABLE [BENCH_SERVICE]]; BENCH_RUNS sets the
# number of start-up runs (300).
set -euo pipefail
bin=$(realpath "${1:-build/oxtel-sdk-gen}")
service_bin=$(realpath "${2:-build/tests/oxtel_bench_service}")
runs=${BENCH_RUNS:-300}
work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

medians() {  # medians JSON: one line per command
  python3 - "$1" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print(f"  {r['command']:<28} median {r['median'] * 1000:8.2f} ms   {r['median'] / base:5.2f}x")
PY
}

printf '#include <cstdio>\nint main() { std::puts("hello"); }\n' > "$work/trivial.cpp"
g++ -O2 -static-libstdc++ -static-libgcc -o "$work/trivial" "$work/trivial.cpp"

export HOME="$work/home" CF_HOME="$work/cf"
unset CIRROVA_HOME CIRROVA_COLOR CF_TRACE
mkdir -p "$HOME" "$CF_HOME/.cf"
"$bin" SendMetadata > /dev/null  # creates the host files once, as a real first run does

echo "== start-up (hyperfine -N, $runs runs)"
hyperfine --warmup 20 --runs "$runs" -N -i --style none \
  --command-name trivial "$work/trivial" \
  --command-name "SendMetadata" "$bin SendMetadata" \
  --command-name "generate help" "$bin generate help" \
  --command-name "usage error (unknown command)" "$bin no-such-command" \
  --export-json "$work/startup.json" > /dev/null
medians "$work/startup.json"

coproc SERVICE { exec "$service_bin" 2> "$work/service.log"; }
service_pid=$SERVICE_PID
read -r service_url <&"${SERVICE[0]}"
cat > "$CF_HOME/.cf/config.json" <<JSON
{
  "ConfigVersion": 3,
  "Target": "$service_url",
  "AccessToken": "bearer bench-token",
  "SpaceFields": {"GUID": "bench-space", "Name": "dev"}
}
JSON

# An OpenAPI document of about `bytes` bytes.
make_document() {  # make_document PATH BYTES
  python3 - "$1" "$2" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    head = '{"openapi": "3.0.0", "info": {"title": "Bench", "version": "1.0.0"}, "paths": {'
    out.write(head)
    written, i = len(head), 0
    while written < size:
        entry = ('%s"/items/%d": {"get": {"summary": "Item %d", "responses": '
                 '{"200": {"description": "ok"}}}}' % ("," if i else "", i, i))
        out.write(entry)
        written += len(entry)
        i += 1
    out.write("}}\n")
PY
}

for spec in "200k 200000 50" "70m 70000000 10"; do
  read -r name bytes upload_runs <<< "$spec"
  doc="$work/doc-$name.json"
  make_document "$doc" "$bytes"
  echo "== upload of $(stat -c %s "$doc") bytes (hyperfine -N, $upload_runs runs)"
  curl_cmd="curl -sS -o /dev/null -H Expect: -H 'Authorization: bearer bench-token' \
-F 'file=@$doc;type=application/octet-stream' $service_url/sdkgen/api/validate/upload"
  hyperfine --warmup 2 --runs "$upload_runs" -N --style none \
    --command-name "curl -F" "$curl_cmd" \
    --command-name "validate FILE" "$bin validate $doc" \
    --export-json "$work/upload.json" > /dev/null
  medians "$work/upload.json"
  for name_cmd in "curl -F|$curl_cmd" "validate FILE|$bin validate $doc"; do
    label=${name_cmd%%|*}
    peak=$(eval "/usr/bin/time -f %M ${name_cmd#*|}" 2>&1 >/dev/null | tail -1)
    printf '  %-28s peak RSS %8d KB\n' "$label" "$peak"
  done
done
echo "  (service saw: $(sort "$work/service.log" | uniq -c | tr -s ' ' | paste -sd';'))"

stripped="$work/stripped"
strip --strip-all -o "$stripped" "$bin"
echo "== executable: $(stat -c %s "$bin") bytes as built, $(stat -c %s "$stripped") bytes stripped"
"$(dirname "$0")/bench_generate.sh" "$bin"
"$(dirname "$0")/bench_list.sh" "$bin" "$(dirname "$bin")/tests/oxtel_list_bench_service"
"$(dirname "$0")/bench_resume.sh" "$bin"
