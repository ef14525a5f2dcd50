#!/usr/bin/env bash
# Bundling benchmark: `validate` of a description split over 500 files
# against the stand-in generator service on loopback, next to reading the
# same 500 files once (cat) and to `validate` of one file holding the same
# content without external references (the cost of the command without
# bundling).
#   scripts/bench_bundle.sh [oxtel-sdk-gen] [oxtel_demo_service]
set -euo pipefail
bin=$(realpath "${1:-build/oxtel-sdk-gen}")
service_bin=$(realpath "${2:-build/tests/oxtel_demo_service}")
work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 1 root, 100 path items, 398 schemas, 1 shared file: 500 files. Each schema
# has 20 properties, refers to the next one (the last one back to the first)
# and to a shared error schema.
python3 - "$work/spec" <<'PY'
import os, sys
root = sys.argv[1]
paths_n, schemas_n = 100, 398
os.makedirs(f"{root}/paths")
os.makedirs(f"{root}/schemas")

def schema_body(i, indent, ref):
    pad = " " * indent
    lines = [f"{pad}type: object", f"{pad}description: Schema number {i} of the benchmark",
             f"{pad}properties:"]
    for p in range(20):
        lines.append(f"{pad}  field{p}: {{type: string, maxLength: {p + 10}, "
                     f"description: 'Field {p} of schema {i}'}}")
    lines.append(f"{pad}  next: {{$ref: '{ref(i)}'}}")
    lines.append(f"{pad}  error: {{$ref: '{ref(None)}'}}")
    return "\n".join(lines) + "\n"

def split_ref(i):
    return "common.yaml#/components/schemas/Error" if i is None else f"s{(i + 1) % schemas_n}.yaml"

def flat_ref(i):
    return "#/components/schemas/Error" if i is None else f"#/components/schemas/s{(i + 1) % schemas_n}"

def operation(i, schema_ref, indent):
    pad = " " * indent
    return (f"{pad}get:\n{pad}  operationId: get{i}\n{pad}  responses:\n{pad}    '200':\n"
            f"{pad}      description: ok\n{pad}      content:\n{pad}        application/json:\n"
            f"{pad}          schema: {{$ref: '{schema_ref}'}}\n")

for i in range(schemas_n):
    with open(f"{root}/schemas/s{i}.yaml", "w") as f:
        f.write(schema_body(i, 0, split_ref))
with open(f"{root}/schemas/common.yaml", "w") as f:
    f.write("components:\n  schemas:\n    Error:\n      type: object\n"
            "      properties: {code: {type: integer}, message: {type: string}}\n")
for i in range(paths_n):
    with open(f"{root}/paths/p{i}.yaml", "w") as f:
        f.write(operation(i, f"../schemas/s{i * 3}.yaml", 0))

head = "openapi: 3.0.3\ninfo: {title: Bench, version: '1'}\npaths:\n"
with open(f"{root}/openapi.yaml", "w") as f:
    f.write(head + "".join(f"  /p{i}: {{$ref: 'paths/p{i}.yaml'}}\n" for i in range(paths_n)))
with open(f"{root}/flat.yaml", "w") as f:
    f.write(head)
    for i in range(paths_n):
        f.write(f"  /p{i}:\n" + operation(i, f"#/components/schemas/s{i * 3}", 4))
    f.write("components:\n  schemas:\n    Error:\n      type: object\n"
            "      properties: {code: {type: integer}, message: {type: string}}\n")
    for i in range(schemas_n):
        f.write(f"    s{i}:\n" + schema_body(i, 6, flat_ref))
PY

export HOME="$work/home" CF_HOME="$work/cf"
unset CIRROVA_HOME CIRROVA_COLOR
mkdir -p "$HOME" "$CF_HOME/.cf"
coproc SERVICE { exec "$service_bin" 2>/dev/null; }
service_pid=$SERVICE_PID
read -r service_url <&"${SERVICE[0]}"
cat > "$CF_HOME/.cf/config.json" <<JSON
{
  "ConfigVersion": 3,
  "Target": "$service_url",
  "AccessToken": "bearer demo-token",
  "SpaceFields": {"GUID": "demo-space", "Name": "dev"}
}
JSON

cd "$work/spec"
files=(openapi.yaml paths/*.yaml schemas/*.yaml)
echo "files: ${#files[@]}, bytes: $(cat "${files[@]}" | wc -c) (one-file equivalent: $(wc -c < flat.yaml))"
"$bin" validate ./openapi.yaml > "$work/first.txt" || true
grep -q "Successfully validated" "$work/first.txt" || {
  cat "$work/first.txt" >&2
  echo "validate of the split description did not pass" >&2
  exit 1
}
hyperfine --warmup 3 --runs 30 -N \
  --command-name "cat the 500 files" "cat ${files[*]}" \
  --command-name "validate split (bundled)" "$bin validate ./openapi.yaml" \
  --command-name "validate one file (no bundling)" "$bin validate ./flat.yaml" \
  --export-json "$work/result.json" >/dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']}: median {r['median'] * 1000:.2f} ms "
          f"(mean {r['mean'] * 1000:.2f} ± {r['stddev'] * 1000:.2f} ms)")
PY
for doc in ./openapi.yaml ./flat.yaml; do
  printf '%s: ' "$doc"
  /usr/bin/time -f 'max RSS %M KiB, elapsed %e s, CPU %U s user + %S s system' "$bin" validate "$doc" 2>&1 >/dev/null
done
