#!/usr/bin/env bash
# Resumed-download benchmark of `generate`: the stand-in service
# (tests/bench/cut_download_service.py) hands out a 256 MiB archive and cuts
# each download twice, at a third and at two thirds. Checks that the archive
# saved is byte for byte the one served, and reports the wall time against
# the same download uncut and the bytes the service sent more than once
# (none beyond the cut points is the goal: each continuation starts where
# the cut was).
# Usage: scripts/bench_resume.sh [EXECUTABLE]; BENCH_MIB sets the archive's
# size in MiB (256), BENCH_RUNS the number of timed runs (5).
set -euo pipefail
bin=$(realpath "${1:-build/oxtel-sdk-gen}")
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${BENCH_MIB:-256}
runs=${BENCH_RUNS:-5}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/sdk.zip"
printf 'PK\003\004' | dd of="$work/sdk.zip" conv=notrunc status=none  # passes the zip check
size=$(stat -c %s "$work/sdk.zip")
cuts="$((size / 3)),$((size * 2 / 3))"

# start_service NAME ARGS...: the stand-in's URL in the variable NAME.
start_service() {
  local name=$1
  shift
  python3 "$root/tests/bench/cut_download_service.py" "$work/sdk.zip" "$@" \
    > "$work/$name.url" 2> "$work/$name.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/$name.url" ] && break
    sleep 0.05
  done
  printf -v "$name" '%s' "$(head -1 "$work/$name.url")"
}
start_service uncut_url
start_service cut_url --cuts "$cuts"

export HOME="$work/home"
unset CIRROVA_HOME CIRROVA_COLOR
mkdir -p "$HOME" "$work/out-uncut" "$work/out-cut"
# One host configuration per stand-in, chosen by CF_HOME.
for name in uncut cut; do
  url_var="${name}_url"
  mkdir -p "$work/cf-$name/.cf"
  cat > "$work/cf-$name/.cf/config.json" <<JSON
{"ConfigVersion": 3, "Target": "${!url_var}", "AccessToken": "bearer bench-token",
 "SpaceFields": {"GUID": "bench-space", "Name": "dev"}}
JSON
done
spec=https://specs.example.com/bench.json

echo "== resumed download: $size bytes, cut at $cuts"
CF_HOME="$work/cf-cut" "$bin" generate "$spec" bench --android --output "$work/out-cut" > /dev/null
cmp "$work/sdk.zip" "$work/out-cut/bench.zip"
sent=$(awk '{ total += $3 - $2 } END { print total + 0 }' "$work/cut_url.log")
answers=$(wc -l < "$work/cut_url.log")
echo "  identical bytes after $answers answers; sent $sent bytes, $((sent - size)) more than once"

for name in uncut cut; do
  CF_HOME="$work/cf-$name" hyperfine --warmup 1 --runs "$runs" -N --style none \
    --command-name "$name" "$bin generate $spec bench --android --output $work/out-$name" \
    --export-json "$work/$name.json" > /dev/null
done
python3 - "$work/uncut.json" "$work/cut.json" <<'PY'
import json, sys
uncut, cut = (json.load(open(path))["results"][0]["median"] for path in sys.argv[1:])
print(f"  uncut      median {uncut * 1000:8.0f} ms")
print(f"  cut twice  median {cut * 1000:8.0f} ms   {cut / uncut:5.2f}x "
      "(the pauses before the attempts included)")
PY
