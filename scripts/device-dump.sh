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
host="$build/bin/vantrel-backend"
plugin="$build/plugins/kivoDebug"
emulator="$build/lib/libvantrel_emulator.so"
adapters="$src/tests/backend/plugins/adapters/debug_plugin.json"
for f in "$host" "$plugin/kivoDebug.so" "$emulator"; do
  [ -e "$f" ] || { echo "no $f: build first" >&2; exit 1; }
done

root=$(mktemp -d /tmp/vantrel-device-dump.XXXXXX)
trap 'rm -rf "$root"' EXIT
cp "$src/config/vantrel_core.ini" "$src/config/vantrel_logging.properties" "$root/"
# The sample's search_path is "plugins"; the plugin reads its register lists from
# plugins/kivoDebug/database/ under the directory the host starts in.
mkdir -p "$root/plugins" "$root/dumps"
ln -s "$plugin" "$root/plugins/kivoDebug"
cd "$root"

coproc HOST { LD_PRELOAD="$emulator" VANTREL_EMULATOR="$adapters" VANTREL_BACKEND_ROOT_DIR="$root" exec "$host"; }
answer=""
ask() {
  echo ">>> $1"
  printf '%s\n' "$1" >&"${HOST[1]}"
  IFS= read -r -t 60 answer <&"${HOST[0]}" || { echo "no answer" >&2; exit 1; }
  if [ ${#answer} -gt 600 ]; then echo "<<< ${answer:0:600}..."; else echo "<<< $answer"; fi
}

echo "== emulated adapters: $adapters"
echo "== a device dump of $device as a job (runMode $run_mode, dumpCount $dump_count)"
ask "kivoDebug DebugGetDeviceCrDump 2 {\"devUid\":\"$device\",\"dumpDir\":\"$root/dumps\",\"runMode\":$run_mode,\"dumpCount\":$dump_count}"
token=$(sed -n 's/.*"jobToken":"\([^"]*\)".*/\1/p' <<<"$answer")
[ -n "$token" ] || { echo "no job token" >&2; exit 1; }
final=""
for i in $(seq 1 600); do
  ask "core GetApplicationJobStatus 1 {\"jobToken\":\"$token\"}"
  if grep -Eq '"status":"(Complete|Terminated|Killed)"' <<<"$answer"; then final=$answer; break; fi
  sleep 0.05
done
[ -n "$final" ] || { echo "job $token did not end" >&2; exit 1; }

archive=$(sed -n 's/.*"dumpFilePath":"\([^"]*\)".*/\1/p' <<<"$final")
exec {HOST[1]}>&-
wait "$HOST_PID" || true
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
