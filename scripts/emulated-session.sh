# Sourced by the dump scripts: starts vantrel-backend from the build folder with
# the sample configuration in a temporary root and the emulated adapters of the
# debug plugin's tests preloaded, and offers ask (one request, its answer in
# $answer) and poll_job (a job's status until its final line, kept in $final).
# Expects $src and $build; sets $root (removed at exit) and $dumps, the dump
# directory: $VANTREL_DUMPS_TO when set (created, kept), else an empty dumps/
# in the root.
host="$build/bin/vantrel-backend"
plugin="$build/plugins/kivoDebug"
emulator="$build/lib/libvantrel_emulator.so"
adapters="$src/tests/backend/plugins/adapters/debug_plugin.json"

# A host without its emulator would run on against the machine's own PCI bus:
# the loader only warns about a preload it cannot open ("cannot be preloaded
# ... ignored", as for a relative path) and goes on.
refuse_host() {
  echo "-E- $1; stopped: a host without the emulated adapters would reach this machine's own PCI devices" >&2
  exit 1
}
for f in "$host" "$plugin/kivoDebug.so"; do
  [ -e "$f" ] || { echo "no $f: build first" >&2; exit 1; }
done
for f in "$emulator" "$adapters"; do
  case $f in /*) ;; *) refuse_host "$f is not an absolute path" ;; esac
  [ -f "$f" ] || refuse_host "no $f"
done

root=$(mktemp -d /tmp/vantrel-emulated.XXXXXX)
trap 'rm -rf "$root"' EXIT
cp "$src/config/vantrel_core.ini" "$src/config/vantrel_logging.properties" "$root/"
# The sample's search_path is "plugins"; the plugin reads its register lists from
# plugins/kivoDebug/database/ under the directory the host starts in. A copy,
# not a link: the host loads no plugin another user could change, and a build
# folder started through sudo belongs to the user who built it.
mkdir -p "$root/plugins"
cp -R "$plugin" "$root/plugins/kivoDebug"
dumps=${VANTREL_DUMPS_TO:-$root/dumps}
mkdir -p "$dumps"
dumps=$(cd "$dumps" && pwd)
cd "$root"

coproc HOST { LD_PRELOAD="$emulator" VANTREL_EMULATOR="$adapters" VANTREL_BACKEND_ROOT_DIR="$root" exec "$host"; }
answer=""
request() {
  printf '%s\n' "$1" >&"${HOST[1]}"
  IFS= read -r -t 60 answer <&"${HOST[0]}" || { echo "no answer" >&2; exit 1; }
}
end_host() {
  exec {HOST[1]}>&-
  wait "$HOST_PID" || true
}
# The loader has mapped every preload before the host answers its first request,
# which touches no device.
request 'core GetApplicationVersion 1 {}'
if ! grep -qF -- "$(readlink -f "$emulator")" "/proc/$HOST_PID/maps"; then
  end_host
  refuse_host "$emulator is not loaded in the host"
fi

show() { if [ ${#1} -gt 600 ]; then echo "<<< ${1:0:600}..."; else echo "<<< $1"; fi; }
ask() {
  echo ">>> $1"
  request "$1"
  show "$answer"
}
final=""
# The report lines of a status answer, one a line.
report_lines() {
  python3 -c 'import json, sys
for line in json.load(sys.stdin)["result"]:
    print(json.dumps(line, separators=(",", ":"), sort_keys=True, ensure_ascii=False))' <<<"$1"
}
# Polls the job of the last answer and shows each line of its report once, as it
# comes; keeps the final line in $final. A job that reports goes on being polled:
# only one that adds no line for 1200 polls (a minute or more) is given up.
poll_job() {
  local token idle=0 line next=1
  token=$(sed -n 's/.*"jobToken":"\([^"]*\)".*/\1/p' <<<"$answer")
  [ -n "$token" ] || { echo "no job token" >&2; exit 1; }
  echo ">>> core GetApplicationJobStatus 1 {\"jobToken\":\"$token\",\"startIdx\":<next line>} (polled; each new report line shown)"
  final=""
  while [ "$idle" -lt 1200 ]; do
    request "core GetApplicationJobStatus 1 {\"jobToken\":\"$token\",\"startIdx\":$next}"
    idle=$((idle + 1))
    case $answer in
      '{"result": []}') ;;
      '{"result": ['*)
        idle=0
        while IFS= read -r line; do
          show "$line"
          next=$((next + 1))
          if grep -Eq '"status":"(Complete|Terminated|Killed)"' <<<"$line"; then final=$line; return 0; fi
        done < <(report_lines "$answer")
        ;;
      *) echo "no status of job $token: $answer" >&2; exit 1 ;;
    esac
    sleep 0.05
  done
  echo "job $token added no report line in 1200 polls" >&2
  exit 1
}
dump_path_of() { sed -n 's/.*"dumpFilePath":"\([^"]*\)".*/\1/p' <<<"$1"; }
