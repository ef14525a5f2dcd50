#!/usr/bin/env bash
# Shows the plugin at work: its metadata and the help of its commands.
set -euo pipefail
bin=${1:-build/oxtel-sdk-gen}
echo "\$ oxtel-sdk-gen SendMetadata"
"$bin" SendMetadata
echo
echo
echo "\$ oxtel-sdk-gen generate help"
"$bin" generate help
