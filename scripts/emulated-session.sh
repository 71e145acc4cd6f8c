# Sourced by the dump scripts: starts vantrel-backend from the build folder with
# the sample configuration in a temporary root and the emulated adapters of the
# debug plugin's tests preloaded, and offers ask (one request, its answer in
# $answer) and poll_job (a job's status until its final line, kept in $final).
# Expects $src and $build; sets $root (removed at exit) with an empty dumps/.
host="$build/bin/vantrel-backend"
plugin="$build/plugins/kivoDebug"
emulator="$build/lib/libvantrel_emulator.so"
adapters="$src/tests/backend/plugins/adapters/debug_plugin.json"
for f in "$host" "$plugin/kivoDebug.so" "$emulator"; do
  [ -e "$f" ] || { echo "no $f: build first" >&2; exit 1; }
done

root=$(mktemp -d /tmp/vantrel-emulated.XXXXXX)
trap 'rm -rf "$root"' EXIT
cp "$src/config/vantrel_core.ini" "$src/config/vantrel_logging.properties" "$root/"
# The sample's search_path is "plugins"; the plugin reads its register lists from
# plugins/kivoDebug/database/ under the directory the host starts in.
mkdir -p "$root/plugins" "$root/dumps"
ln -s "$plugin" "$root/plugins/kivoDebug"
cd "$root"

coproc HOST { LD_PRELOAD="$emulator" VANTREL_EMULATOR="$adapters" VANTREL_BACKEND_ROOT_DIR="$root" exec "$host"; }
answer=""
request() {
  printf '%s\n' "$1" >&"${HOST[1]}"
  IFS= read -r -t 60 answer <&"${HOST[0]}" || { echo "no answer" >&2; exit 1; }
}
show() { if [ ${#1} -gt 600 ]; then echo "<<< ${1:0:600}..."; else echo "<<< $1"; fi; }
ask() {
  echo ">>> $1"
  request "$1"
  show "$answer"
}
final=""
# Polls the job of the last answer; shows each status answer that differs from the one before.
poll_job() {
  local token i status previous=""
  token=$(sed -n 's/.*"jobToken":"\([^"]*\)".*/\1/p' <<<"$answer")
  [ -n "$token" ] || { echo "no job token" >&2; exit 1; }
  status="core GetApplicationJobStatus 1 {\"jobToken\":\"$token\"}"
  echo ">>> $status (polled; each new answer shown)"
  final=""
  for i in $(seq 1 1200); do
    request "$status"
    [ "$answer" = "$previous" ] || show "$answer"
    previous=$answer
    if grep -Eq '"status":"(Complete|Terminated|Killed)"' <<<"$answer"; then final=$answer; return 0; fi
    sleep 0.05
  done
  echo "job $token did not end" >&2
  exit 1
}
dump_path_of() { sed -n 's/.*"dumpFilePath":"\([^"]*\)".*/\1/p' <<<"$1"; }
end_host() {
  exec {HOST[1]}>&-
  wait "$HOST_PID" || true
}
