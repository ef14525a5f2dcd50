#!/usr/bin/env bash
# Shows the plugin at work: what it tells the host, a command's help, and
# `validate` against a stand-in generator service on 127.0.0.1 (files,
# verdicts and failures), with a throw-away home directory.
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

export HOME="$work/home" CF_HOME="$work/cf"
unset CIRROVA_HOME CIRROVA_COLOR
mkdir -p "$HOME" "$CF_HOME/.cf"

show() {  # show ARGS...: print the command line, run it, print its exit status
  printf '\n\033[1m$ oxtel-sdk-gen %s\033[0m\n' "$*"
  local status=0
  (cd "$work" && "$bin" "$@") || status=$?
  [ "$1" = SendMetadata ] && echo  # the metadata answer ends without a line break
  printf '\033[2m[exit status %d]\033[0m\n' "$status"
}

show SendMetadata
show validate help

coproc SERVICE { exec "$service_bin" 2>/dev/null; }
service_pid=$SERVICE_PID
read -r service_url <&"${SERVICE[0]}"

show validate petstore.yaml   # not logged in yet

cat > "$CF_HOME/.cf/config.json" <<JSON
{
  "ConfigVersion": 3,
  "Target": "$service_url",
  "AccessToken": "bearer demo-token",
  "SpaceFields": {"GUID": "demo-space", "Name": "dev"}
}
JSON
cat > "$work/petstore.yaml" <<'YAML'
openapi: 3.0.0
info: {title: Petstore, version: 1.0.0}
paths:
  /pets: {get: {responses: {'200': {description: ok}}}}
YAML
printf 'openapi: 3.0.0\ninfo: {title: Draft, version: 0.1.0}\n' > "$work/draft.yaml"

show validate petstore.yaml
show validate draft.yaml
show validate https://specs.example.com/petstore.json
show validate https://specs.example.com/orders.json
show validate ./missing.yaml
show validate
