#!/usr/bin/env bash
# A flash dump of an emulated adapter, end to end: start vantrel-backend from the
# build folder with the sample configuration in a temporary root, the emulated
# adapters preloaded, send DebugGetDeviceFlashDump as a job, poll its status to
# the final line (one progress post per MiB), show the file, then the refusal of
# an adapter whose firmware reports itself secured.
#   scripts/flash-dump.sh [build folder] [device] [secured device]
# VANTREL_DUMPS_TO=<dir> keeps the dump files there.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
device=${2:-0000:06:00.0}
secured=${3:-0000:0d:00.0}
. "$src/scripts/emulated-session.sh"

echo "== emulated adapters: $adapters"
echo "== a flash dump of $device as a job"
ask "kivoDebug DebugGetDeviceFlashDump 2 {\"devUid\":\"$device\",\"dumpDir\":\"$dumps\"}"
poll_job
file=$(dump_path_of "$final")
echo "== a flash dump of $secured, whose firmware reports itself secured"
ask "kivoDebug DebugGetDeviceFlashDump 1 {\"devUid\":\"$secured\",\"dumpDir\":\"$dumps\"}"
end_host
[ -n "$file" ] || { echo "the flash dump failed: $final" >&2; exit 1; }
echo "== flash image: $file"
ls -l "$file"
echo "== its first bytes (the emulated flash holds a seeded pseudo-random image)"
od -A x -t x1 -N 64 "$file"
echo "== left in the dump directory"
ls "$dumps"
