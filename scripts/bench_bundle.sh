#!/usr/bin/env bash
# Bundling benchmark: `validate` of a description split over 500 files
# against the stand-in generator service on loopback, next to reading the
# same 500 files once (cat) and to `validate` of one file holding the same
# content without external references (the cost of the command without
# bundling). Then descriptions split the way large real ones are, over 3,001
# and 12,001 files (BENCH_BUNDLE_FILES="N..." sets other sizes): path items,
# schemas that refer to each other directly and through pointers into index
# files, numbered response files and code samples kept as shell scripts. For
# each, the bundling itself is measured: `validate` of the tree less
# `validate` of its bundle saved as one file, in wall time and peak memory,
# next to reading the same bytes once (cat). With BENCH_BUNDLE_BEFORE set to
# another build of the executable, its figures on the same trees follow, in
# the same run.
#   [BENCH_BUNDLE_FILES="N..."] [BENCH_BUNDLE_BEFORE=BIN] \
#     scripts/bench_bundle.sh [oxtel-sdk-gen] [oxtel_demo_service]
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

# The large tree: a quarter path items, a tenth code samples, 20 response
# files, the rest schemas (each 1 of 50 through a pointer into an index file
# that refers on to the schema's own file).
make_large() {  # make_large DIR FILES
python3 - "$1" "$2" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
paths_n = max(total // 4, 1)
samples_n = max(total // 10, 1)
responses_n = 20
schemas_n = max(total - paths_n - samples_n - responses_n - 3, 2)
for folder in ("paths", "schemas", "responses", "code_samples/Shell"):
    os.makedirs(f"{root}/{folder}")

def write(name, text):
    with open(f"{root}/{name}", "w") as f:
        f.write(text)

for i in range(schemas_n):
    lines = [f"type: object", f"description: Schema {i} of the large benchmark", "properties:"]
    for p in range(12):
        lines.append(f"  field{p}: {{type: string, maxLength: {p + 10}}}")
    nxt = (i + 1) % schemas_n
    target = f"index.yaml#/schemas/s{nxt}" if nxt % 50 == 0 else f"s{nxt}.yaml"
    lines.append(f"  next: {{$ref: '{target}'}}")
    lines.append("  error: {$ref: '../responses/common.yaml#/Error'}")
    write(f"schemas/s{i}.yaml", "\n".join(lines) + "\n")
# The index: a map of schemas that is itself a reference to another file.
write("schemas/index.yaml", "schemas: {$ref: './all.yaml'}\n")
write("schemas/all.yaml", "".join(f"s{i}: {{$ref: 's{i}.yaml'}}\n" for i in range(0, schemas_n, 50)))
write("responses/common.yaml",
      "Error:\n  type: object\n  properties: {code: {type: integer}, message: {type: string}}\n")
for i in range(responses_n):
    write(f"responses/{400 + i}.yaml", f"description: Failure {400 + i}\ncontent:\n"
          f"  application/json: {{schema: {{$ref: 'common.yaml#/Error'}}}}\n")
for i in range(samples_n):
    write(f"code_samples/Shell/p{i}.sh",
          f"#!/bin/sh\ncurl -s -X GET \"https://api.example.com/p{i}\" \\\n  -H 'Accept: application/json'\n")
for i in range(paths_n):
    sample = (f"  x-codeSamples:\n    - lang: Shell\n      source: {{$ref: "
              f"'../code_samples/Shell/p{i % samples_n}.sh'}}\n")
    write(f"paths/p{i}.yaml",
          f"get:\n  operationId: get{i}\n{sample}  responses:\n    '200':\n"
          f"      description: ok\n      content:\n        application/json:\n"
          f"          schema: {{$ref: '../schemas/s{(i * 7) % schemas_n}.yaml'}}\n"
          f"    '{400 + i % responses_n}': {{$ref: '../responses/{400 + i % responses_n}.yaml'}}\n")
write("openapi.yaml", "openapi: 3.0.3\ninfo: {title: Large bench, version: '1'}\npaths:\n" +
      "".join(f"  /p{i}: {{$ref: 'paths/p{i}.yaml'}}\n" for i in range(paths_n)))
PY
}

export HOME="$work/home" CF_HOME="$work/cf"
unset CIRROVA_HOME CIRROVA_COLOR
mkdir -p "$HOME" "$CF_HOME/.cf"
# The service keeps the last document it was sent, the bundle among them.
coproc SERVICE { DEMO_SERVICE_SAVE="$work/sent.json" exec "$service_bin" 2>/dev/null; }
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
# What the program holds without bundling: the floor the large tree's
# figure is measured from.
floor=$(/usr/bin/time -f '%M' "$bin" validate ./flat.yaml 2>&1 >/dev/null | tail -1)

before=${BENCH_BUNDLE_BEFORE:+$(realpath "$BENCH_BUNDLE_BEFORE")}
# Median wall time of a command in ms, and its peak memory in KiB (the
# largest of three runs).
median_ms() {  # median_ms RUNS COMMAND...
  local runs=$1; shift
  hyperfine --warmup 1 --runs "$runs" -N --export-json "$work/one.json" "$*" >/dev/null
  python3 -c "import json,sys; print(f\"{json.load(open(sys.argv[1]))['results'][0]['median']*1000:.1f}\")" \
    "$work/one.json"
}
peak_kib() {  # peak_kib COMMAND...
  local best=0 m
  for _ in 1 2 3; do
    m=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
    ((m > best)) && best=$m
  done
  echo "$best"
}
# bundling NAME BIN TREE_BYTES: the bundling of ./openapi.yaml by BIN, with
# its bundle kept in $work/NAME.json and validated as one file.
bundling() {
  local name=$1 exe=$2 tree=$3
  "$exe" validate ./openapi.yaml > "$work/$name.txt" || true
  grep -q "Successfully validated" "$work/$name.txt" || {
    cat "$work/$name.txt" >&2
    echo "validate of the split description did not pass ($exe)" >&2
    exit 1
  }
  cp "$work/sent.json" "$work/$name.json"
  cp "$work/sent.json" "$work/one-file/$name.json"
  local split_ms one_ms split_kib one_kib
  split_ms=$(median_ms 10 "$exe" validate ./openapi.yaml)
  one_ms=$(median_ms 10 "$exe" validate "$work/one-file/$name.json")
  split_kib=$(peak_kib "$exe" validate ./openapi.yaml)
  one_kib=$(peak_kib "$exe" validate "$work/one-file/$name.json")
  python3 -c "import sys
s, o, sk, ok, t = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
print(f'  {sys.argv[6]}: bundling {s - o:.1f} ms (validate split {s:.1f} ms, one file {o:.1f} ms); '
      f'peak above the one-file run {(sk - ok) / 1024:.1f} MiB = {(sk - ok) * 1024 / t:.2f} times the tree '
      f'(split {sk} KiB, one file {ok} KiB)')" "$split_ms" "$one_ms" "$split_kib" "$one_kib" "$tree" "$name"
}

mkdir -p "$work/one-file"
for count in ${BENCH_BUNDLE_FILES:-3000 12000}; do
  rm -rf "$work/large"
  make_large "$work/large" "$count"
  cd "$work/large"
  mapfile -t large < <(find . -type f | sort)
  printf '%s\n' "${large[@]}" > "$work/large-files.txt"
  tree=$(xargs -a "$work/large-files.txt" cat | wc -c)
  cat_ms=$(median_ms 10 xargs -a "$work/large-files.txt" cat)
  cat_kib=$(peak_kib xargs -a "$work/large-files.txt" cat)
  echo "large tree: ${#large[@]} files, $tree bytes; cat of them: ${cat_ms} ms, max RSS ${cat_kib} KiB"
  bundling "this-$count" "$bin" "$tree"
  if [ -n "$before" ]; then
    bundling "before-$count" "$before" "$tree"
    if cmp -s "$work/this-$count.json" "$work/before-$count.json"; then
      echo "  the two bundles are the same bytes"
    else
      echo "  the two bundles differ"
    fi
  fi
  cd "$work"
done
