#!/usr/bin/env bash
# A device dump of an emulated adapter, end to end: start vantrel-backend from the
# build folder with the sample configuration in a temporary root, the emulated
# adapters preloaded, send DebugGetDeviceCrDump as a job, poll its status until
# the final line, and show the archive and what it holds.
#   scripts/device-dump.sh [build folder] [device] [runMode] [dumpCount]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
device=${2:-0000:03:00.0}
run_mode=${3:-1}
dump_count=${4:-2}
. "$src/scripts/emulated-session.sh"

echo "== emulated adapters: $adapters"
echo "== a device dump of $device as a job (runMode $run_mode, dumpCount $dump_count)"
ask "kivoDebug DebugGetDeviceCrDump 2 {\"devUid\":\"$device\",\"dumpDir\":\"$root/dumps\",\"runMode\":$run_mode,\"dumpCount\":$dump_count}"
poll_job
archive=$(dump_path_of "$final")
end_host
[ -n "$archive" ] || { echo "the dump failed: $final" >&2; exit 1; }
echo "== archive: $archive"
ls -l "$archive"
echo "== what it holds"
tar --list --verbose --gzip --force-local --file="$archive"
first=$(tar --list --gzip --force-local --file="$archive" | head -n 1)
echo "== $first"
tar --extract --to-stdout --gzip --force-local --file="$archive" -- "$first"
echo "== left in the dump directory"
ls "$root/dumps"
