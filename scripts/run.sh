#!/usr/bin/env bash
# Sets everything up, builds, and runs morvek with the given options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build" >&2
exec "$root/build/morvek" "$@"
