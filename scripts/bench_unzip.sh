#!/usr/bin/env bash
# Extraction benchmark: a 256 MiB archive of 5,000 entries extracted by the
# plugin's own extraction (oxtel_unzip_bench) against `unzip -oq` on the same
# file, in one hyperfine run, plus the peak memory of each.
#   scripts/bench_unzip.sh [build/tests/oxtel_unzip_bench]
set -euo pipefail
bin=$(realpath "${1:-build/tests/oxtel_unzip_bench}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Entries of about 67 KiB of base64 text (compresses to about 3/4, like a
# mix of source and resources), deflated, in a tree of 50 directories.
python3 - "$work/sdk.zip" <<'PY'
import base64, os, random, sys, zipfile
rng = random.Random(7)
entries, target = 5000, 256 * 1024 * 1024
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(entries):
        written = z.fp.tell()
        left = entries - i
        # Raw size for this entry so that the archive lands near the target.
        raw = max(1, int((target - written) / left / 0.76))
        data = base64.b64encode(rng.randbytes(raw * 3 // 4))
        z.writestr(f"sdk/module{i % 50:02d}/file{i:04d}.txt", data)
PY
echo "archive: $(stat -c %s "$work/sdk.zip") bytes, $(unzip -Z1 "$work/sdk.zip" | wc -l) entries"

hyperfine --warmup 1 --runs 5 -N \
  --prepare "rm -rf $work/ours $work/theirs" \
  --command-name "oxtel_unzip_bench" "$bin $work/sdk.zip $work/ours" \
  --command-name "unzip -oq" "unzip -oq $work/sdk.zip -d $work/theirs" \
  --export-json "$work/result.json"
python3 - "$work/result.json" <<'PY' 2>/dev/null || true
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for r in results:
    print(f"{r['command']}: median {r['median'] * 1000:.0f} ms")
print(f"ratio: {results[0]['median'] / results[1]['median']:.2f}x")
PY
rm -rf "$work/ours" "$work/theirs"
echo "peak RSS oxtel_unzip_bench: $(/usr/bin/time -v "$bin" "$work/sdk.zip" "$work/ours" 2>&1 |
  sed -n 's/.*Maximum resident set size (kbytes): //p') KiB"
echo "peak RSS unzip -oq: $(/usr/bin/time -v unzip -oq "$work/sdk.zip" -d "$work/theirs" 2>&1 |
  sed -n 's/.*Maximum resident set size (kbytes): //p') KiB"
# The manifest of the extraction is ours alone.
if diff -r -x '.oxtel-sdk-*.json' "$work/ours" "$work/theirs" >/dev/null; then
  echo "extracted trees: identical"
else
  echo "extracted trees: DIFFERENT"
  exit 1
fi
