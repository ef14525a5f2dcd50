#!/usr/bin/env bash
# Download and extraction benchmark of `generate`: a loopback stand-in of the
# generator service hands out a 256 MiB archive of 5,000 entries. Compares
# `generate` (submit, poll, download) with `curl -o` of the same archive,
# `generate --unzip` with that plus `unzip -oq`, and reports peak RSS.
set -euo pipefail
bin=$(realpath "${1:-build/oxtel-sdk-gen}")
entries=${BENCH_ENTRIES:-5000}
total_mib=${BENCH_MIB:-256}
runs=${BENCH_RUNS:-5}
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The archive: incompressible entries, stored, under one top directory.
python3 - "$work/sdk.zip" "$entries" "$total_mib" <<'PY'
import os, sys, zipfile
path, entries, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mib * 1024 * 1024 // entries
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
    for i in range(entries):
        archive.writestr(f"bench/dir{i // 100:03d}/file{i:05d}.bin", os.urandom(size))
PY

# The stand-in service: one job that is finished at once; the archive is
# sent with sendfile(2) so the server is not what is measured.
cat > "$work/server.py" <<'PY'
import http.server, json, os, sys
archive = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_json(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        host = self.headers["Host"]
        self.send_json(202, {"job": {"id": "bench", "url": f"http://{host}/files/sdk.zip"}})

    def do_GET(self):
        if self.path.endswith("/status"):
            return self.send_json(200, {"status": "FINISHED"})
        size = os.path.getsize(archive)
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(archive, "rb") as f:
            offset = 0
            while offset < size:
                offset += os.sendfile(self.connection.fileno(), f.fileno(), offset, size - offset)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
PY
coproc SERVER { exec python3 "$work/server.py" "$work/sdk.zip"; }
server_pid=$SERVER_PID
read -r url <&"${SERVER[0]}"

export HOME="$work/home" CF_HOME="$work/cf"
unset CIRROVA_HOME CIRROVA_COLOR
mkdir -p "$HOME" "$CF_HOME/.cf" "$work/out" "$work/curl" "$work/unzip"
cat > "$CF_HOME/.cf/config.json" <<JSON
{"ConfigVersion": 3, "Target": "$url", "AccessToken": "bearer bench-token",
 "SpaceFields": {"GUID": "bench-space", "Name": "dev"}}
JSON
spec=https://specs.example.com/bench.json
generate=("$bin" generate "$spec" bench --android --output "$work/out")

echo "archive: $(stat -c %s "$work/sdk.zip") bytes, $entries entries"
"${generate[@]}" > /dev/null  # fails loudly here rather than inside hyperfine
cmp "$work/sdk.zip" "$work/out/bench.zip"

hyperfine --warmup 1 --runs "$runs" -N \
  --command-name "generate (download)" "${generate[*]}" \
  --command-name "curl -o" "curl -s -o $work/curl/sdk.zip $url/files/sdk.zip" \
  --command-name "generate --unzip" "${generate[*]} --unzip" \
  --command-name "unzip -oq" "unzip -oq $work/sdk.zip -d $work/unzip" \
  --export-json "$work/result.json"
python3 - "$work/result.json" <<'PY' 2>/dev/null || true
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
for name, median in results.items():
    print(f"{name}: median {median * 1000:.0f} ms")
download, curl = results["generate (download)"], results["curl -o"]
extraction = results["generate --unzip"] - download
print(f"download: {download / curl:.2f}x curl -o")
print(f"extraction (generate --unzip minus generate): {extraction * 1000:.0f} ms, "
      f"{extraction / results['unzip -oq']:.2f}x unzip -oq")
PY

rss() {  # rss NAME COMMAND...: peak resident set size of one run
  local kib
  kib=$(/usr/bin/time -v "${@:2}" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  echo "$1: peak RSS $((kib / 1024)) MiB ($kib KiB)"
}
rss "generate (download)" "${generate[@]}"
rss "generate --unzip" "${generate[@]}" --unzip
rss "curl -o" curl -s -o "$work/curl/sdk.zip" "$url/files/sdk.zip"
rss "unzip -oq" unzip -oq "$work/sdk.zip" -d "$work/unzip"
