#!/usr/bin/env bash
# The plugin at work on its main job, with no account: a local emulator of
# the SDK generator service and the Cloud Foundry API on 127.0.0.1 (a free
# port), a session for it in a throw-away home, and the real plugin run
# against it: validate (JSON, YAML, a broken document), generate an Android
# SDK and unzip it, list the apps of a space with their documents' URLs.
#   scripts/demo.sh [PLUGIN] [EMULATOR]   (default: build/oxtel-sdk-gen build/oxtel-emulator)
# A PLUGIN ending in .exe is the Windows build: it runs under wine (in the
# prefix OXTEL_WINEPREFIX when set), with the same throw-away home.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/oxtel-sdk-gen}")
emulator_bin=$(realpath "${2:-$root/build/oxtel-emulator}")
work=$(mktemp -d)
emulator_pid=
stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=
  fi
}
trap 'stop_emulator; rm -rf "$work"' EXIT

bold=$'\033[1m' dim=$'\033[2m' reset=$'\033[0m'
[ -t 1 ] || bold='' dim='' reset=''
say() { printf '\n%s== %s%s\n' "$bold" "$*" "$reset"; }

# --- The throw-away home and the documents ---------------------------------
export HOME="$work/home"
unset CIRROVA_HOME CIRROVA_TRACE
plugin=("$bin")
if [[ $bin == *.exe ]]; then
  # Under wine the home is the prefix's profile, not $HOME.
  export CIRROVA_HOME=$HOME
  plugin=(env WINEDEBUG=-all ${OXTEL_WINEPREFIX:+WINEPREFIX=$OXTEL_WINEPREFIX} wine "$bin")
fi
mkdir -p "$HOME" "$work/run"
cp "$root/examples/petstore.json" "$root/examples/petstore.yaml" "$root/examples/broken.json" \
  "$work/run/"

# --- The emulator ----------------------------------------------------------
# With --session it serves the apps' documents over HTTPS (their URLs are
# https://<route> + OPENAPI_SPEC) with a throw-away authority, writes the
# session the Cloud Foundry tooling leaves after a login (the endpoint, an
# access token whose claims name the fixture's user, the current space) and
# that authority into $work/cf, and prints the lines that point a shell at
# them, after the two URLs it serves on.
say "Starting the emulator of the SDK generator service and the Cloud Foundry API"
coproc EMULATOR {
  exec "$emulator_bin" --port 0 --fixture "$root/examples/cloud_foundry.json" \
    --session "$work/cf" 2>"$work/emulator.log"
}
emulator_pid=$EMULATOR_PID
read -r api_url <&"${EMULATOR[0]}"
read -r documents_url <&"${EMULATOR[0]}"
echo "services and API on $api_url, the apps' documents on $documents_url"
for _ in 1 2; do
  read -r line <&"${EMULATOR[0]}"
  echo "$line"
  case $line in
    "export CF_HOME="* | "export SSL_CERT_FILE="*) eval "$line" ;;
    *) echo "unexpected line from the emulator: $line" >&2; exit 1 ;;
  esac
done
echo "session written to \$CF_HOME/.cf/config.json (space dev of demo-org)"

# --- The plugin ------------------------------------------------------------
results=()
run() {  # run EXPECTED_STATUS ARGS...: show the command line, run the plugin, check its status
  local expected=$1 status=0
  shift
  printf '\n%s$ cirrova sdk %s%s\n' "$bold" "$*" "$reset"
  (cd "$work/run" && "${plugin[@]}" "$@") || status=$?
  printf '%s[exit status %d]%s\n' "$dim" "$status" "$reset"
  if [ "$status" -eq "$expected" ]; then
    results+=("ok      sdk $*")
  else
    results+=("FAILED  sdk $* (exit status $status, expected $expected)")
  fi
}

say "validate: a document in JSON, the same in YAML, a broken one, and the document of an app"
run 0 validate ./petstore.json
run 0 validate ./petstore.yaml
run 0 validate ./broken.json
run 0 validate orders

say "generate: an Android SDK from the YAML document, unzipped into sdk/"
mkdir -p "$work/run/sdk"
run 0 generate ./petstore.yaml petstore --android --unzip --output sdk
if [ -d "$work/run/sdk/petstore" ]; then
  (cd "$work/run/sdk" && find petstore | sort | sed 's/^/  /')
  if [ -f "$work/run/sdk/petstore/src/main/kotlin/petstore/PetsApi.kt" ]; then
    echo
    sed 's/^/  | /' "$work/run/sdk/petstore/src/main/kotlin/petstore/PetsApi.kt"
  fi
else
  results+=("FAILED  no SDK tree in sdk/petstore")
fi

say "list: the apps of the current space with their documents' URLs, and an empty space"
run 0 list --url
run 0 list staging

# --- The end ---------------------------------------------------------------
stop_emulator
say "The emulator stopped; its request log (credentials masked):"
sed 's/^/  /' "$work/emulator.log"

say "Summary"
failures=0
for line in "${results[@]}"; do
  echo "  $line"
  [[ $line == FAILED* ]] && failures=$((failures + 1))
done
if [ "$failures" -eq 0 ]; then
  echo "All ${#results[@]} steps behaved as expected."
else
  echo "$failures of ${#results[@]} steps did not behave as expected."
  exit 1
fi
