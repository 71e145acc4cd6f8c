#!/usr/bin/env bash
# A device dump of an emulated adapter, end to end: start vantrel-backend from the
# build folder with the sample configuration in a temporary root, the emulated
# adapters preloaded, send DebugGetDeviceCrDump as a job, poll its status until
# the final line, and show the archive, what it holds and its first XML file,
# each data section by its first lines and how many more it has.
#   scripts/device-dump.sh [build folder] [device] [runMode] [dumpCount]
# VANTREL_DUMPS_TO=<dir> keeps the dump files there.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
device=${2:-0000:03:00.0}
run_mode=${3:-1}
dump_count=${4:-2}
. "$src/scripts/emulated-session.sh"

echo "== emulated adapters: $adapters"
echo "== a device dump of $device as a job (runMode $run_mode, dumpCount $dump_count)"
ask "kivoDebug DebugGetDeviceCrDump 2 {\"devUid\":\"$device\",\"dumpDir\":\"$dumps\",\"runMode\":$run_mode,\"dumpCount\":$dump_count}"
poll_job
archive=$(dump_path_of "$final")
end_host
[ -n "$archive" ] || { echo "the dump failed: $final" >&2; exit 1; }
echo "== archive: $archive"
ls -l "$archive"
echo "== what it holds"
tar --list --verbose --gzip --force-local --file="$archive"
# The whole list, then its first line: `| head -n 1` would end before tar has
# written the rest, and tar's SIGPIPE ends the script under pipefail.
members=$(tar --list --gzip --force-local --file="$archive")
first=${members%%$'\n'*}
echo "== $first"
tar --extract --to-stdout --gzip --force-local --file="$archive" -- "$first" | awk -v keep=8 '
  /<data[ >]/ { print; inside = 1; lines = 0; next }
  inside && /<\/data>/ {
    if (lines > keep) printf "\t\t... %d more lines\n", lines - keep
    inside = 0
  }
  inside { if (++lines <= keep) print; next }
  { print }'
echo "== left in the dump directory"
ls "$dumps"
