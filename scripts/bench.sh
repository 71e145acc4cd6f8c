#!/usr/bin/env bash
# Every benchmark of bench/, each beside its peer, in one run: builds them in the
# build folder (configured with benchmarks on), runs them with the emulated
# adapters they need, and prints the machine they ran on first.
#   scripts/bench.sh [build folder] [extra Google Benchmark options...]
# docs/benchmarks.md quotes what this prints.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
targets="cr_dump_bench cancel_latency_bench host_roundtrip_bench tzo_parse_bench"
[ -f "$src/bench/flash_dump_bench.cpp" ] && targets="$targets flash_dump_bench"
# shellcheck disable=SC2086
cmake --build "$build" -j3 --target $targets vantrel_emulator
emulator="$build/lib/libvantrel_emulator.so"

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo 'no git')"

run() {  # description, then the command
    echo
    echo "== $1"
    shift
    "$@" --benchmark_counters_tabular=false "${extra[@]}"
}
extra=("$@")

run "CR dump of the whole CR space, warm, and 2 and 8 dumps on as many threads" \
    env LD_PRELOAD="$emulator" VANTREL_EMULATOR="$src/bench/adapters/eight_arvexa4.json" "$build/bench/cr_dump_bench"
run "CR dump of the whole CR space, cold, and its peak memory" \
    env LD_PRELOAD="$emulator" VANTREL_EMULATOR="$src/bench/adapters/eight_arvexa4.json" "$build/bench/cr_dump_bench" --cold
if [ -x "$build/bench/flash_dump_bench" ]; then
    run "flash dump on the gateway and flash-register paths" \
        env LD_PRELOAD="$emulator" VANTREL_EMULATOR="$src/bench/flash_adapters.json" "$build/bench/flash_dump_bench"
fi
run "a job cancelled in the middle of whole-space dumps" \
    env LD_PRELOAD="$emulator" VANTREL_EMULATOR="$src/tests/backend/plugins/adapters/debug_plugin.json" "$build/bench/cancel_latency_bench"
run "host round trips and job start" "$build/bench/host_roundtrip_bench"
run "register descriptions" "$build/bench/tzo_parse_bench"
