#!/usr/bin/env bash
# The main job: start vantrel-backend from the build folder with the sample
# configuration (config/) in a temporary root, and show core requests and
# their answers (a synchronous request, a job and its status, cancelling a
# running job); then a full-mode device dump (run mode 3: CR space and PHY
# microcontroller data, flow-steering tables) and a flash dump of an emulated
# adapter through the host and the debug plugin (scripts/device-dump.sh,
# scripts/flash-dump.sh), whose files it keeps in <build folder>/main-job/.
#   scripts/main-job.sh [build folder]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
host="$build/bin/vantrel-backend"
[ -x "$host" ] || { echo "no $host: build first" >&2; exit 1; }
kept="$build/main-job"
rm -rf "$kept"
mkdir "$kept"

root=$(mktemp -d /tmp/vantrel-main-job.XXXXXX)
trap 'rm -rf "$root"' EXIT
cp "$src/config/vantrel_core.ini" "$src/config/vantrel_logging.properties" "$root/"
# The sample's search_path is "plugins" (relative to the directory the host
# starts in): offer it copies of the plugins of this build, which the host
# accepts when started through sudo too (it loads no plugin another user could
# change).
mkdir -p "$root/plugins"
for dir in "$build/plugins/kivoDebug" "$build/tests/support/plugins/testEcho"; do
  [ -d "$dir" ] && cp -R "$dir" "$root/plugins/$(basename "$dir")"
done
cd "$root"

coproc HOST { VANTREL_BACKEND_ROOT_DIR="$root" exec "$host"; }
answer=""
ask() {
  echo ">>> $1"
  printf '%s\n' "$1" >&"${HOST[1]}"
  IFS= read -r -t 20 answer <&"${HOST[0]}" || { echo "no answer" >&2; exit 1; }
  echo "<<< $answer"
}
token_of() { sed -n 's/.*"jobToken":"\([^"]*\)".*/\1/p' <<<"$1"; }
# Polls a job's status until its report shows a final status.
poll() {
  local i
  for i in $(seq 1 200); do
    ask "core GetApplicationJobStatus 1 {\"jobToken\":\"$1\",\"startIdx\":1}"
    grep -Eq '"status":"(Complete|Terminated|Killed)"' <<<"$answer" && return 0
    sleep 0.05
  done
  echo "job $1 did not end" >&2
  exit 1
}

echo "== synchronous core requests"
ask 'core GetApplicationVersion 1 {}'
ask 'core GetApplicationSupportedModules 1 {}'
ask 'core GetApplicationMethodMetaData 1 {"module":"core","method":"GetApplicationJobStatus"}'

echo "== a job, and polling its status"
ask 'core GetApplicationVersion 2 {}'
poll "$(token_of "$answer")"

echo "== cancelling a job"
if [ -e "$root/plugins/testEcho" ]; then
  ask "testEcho WaitGate 2 {\"gate\":\"$root/never\"}"
  token=$(token_of "$answer")
  sleep 0.2
  ask "core GetApplicationJobStatus 1 {\"jobToken\":\"$token\"}"
  ask "core SetApplicationTerminateJob 1 {\"jobToken\":\"$token\"}"
  poll "$token"
else
  ask 'core GetApplicationVersion 2 {}'
  token=$(token_of "$answer")
  sleep 0.2
  ask "core SetApplicationTerminateJob 1 {\"jobToken\":\"$token\"}"
fi

echo "== a malformed request"
ask 'core GetApplicationVersion'

exec {HOST[1]}>&-
status=0
wait "$HOST_PID" || status=$?
echo "== vantrel-backend ended with exit status $status; its log:"
cat "$root/vantrel.log"
[ "$status" = 0 ] || exit "$status"

echo
echo "======== a full-mode device dump of an emulated adapter ========"
VANTREL_DUMPS_TO="$kept" "$src/scripts/device-dump.sh" "$build" 0000:03:00.0 3

echo
echo "======== a flash dump of an emulated adapter ========"
VANTREL_DUMPS_TO="$kept" "$src/scripts/flash-dump.sh" "$build" 0000:06:00.0 0000:0d:00.0

echo
echo "== main job done: core requests, a full-mode device dump of the emulated Arvexa4 at 0000:03:00.0 and a flash dump of the emulated Arvexa6 at 0000:06:00.0; the archive and the flash image are in $kept/"
