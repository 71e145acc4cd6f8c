#!/usr/bin/env bash
# Set-up and everyday commands of vantrel-backend.
#   ./dev.sh run    install what is missing, build, and run the main job
#   ./dev.sh test   (as root) install what is missing, build, and run every test
#                   (code style, plain build, AddressSanitizer+UBSan build, ThreadSanitizer for threaded tests)
set -euo pipefail
cd "$(dirname "$0")"
# The host loads no plugin that group or others may write: build with the usual modes.
umask 022

PACKAGES=(cmake make g++ clang clang-format pkg-config python3 tar gzip xz-utils openssl
  libjsoncpp-dev libboost-filesystem-dev libboost-system-dev libboost-regex-dev
  libssl-dev liblzma-dev libexpat1-dev libiniparser-dev libibmad-dev
  libgtest-dev libgmock-dev libbenchmark-dev)
JOBS=$(nproc)

install_missing() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "== installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build <folder> [cmake options...]
build() {
  local dir=$1; shift
  echo "== configuring and building $dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

run_tests() {
  local dir=$1; shift
  echo "== testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" "$@"
}

case "${1:-}" in
  run)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # The device layer opens devices, the emulated ones too, for root only.
    if [ "$(id -u)" = 0 ]; then scripts/main-job.sh build; else sudo scripts/main-job.sh build; fi
    ;;
  test)
    # The end-to-end tests open the emulated devices, which the device layer
    # opens for root only, and give themselves a /tmp and /run of their own
    # in mount namespaces: say so at once rather than fail them one by one.
    if [ "$(id -u)" != 0 ]; then
      echo "./dev.sh test needs root: the end-to-end tests open the emulated devices (root only) and make mount" \
        "namespaces of their own; run it as root: sudo ./dev.sh test" >&2
      exit 1
    fi
    install_missing
    echo "== checking the code style (scripts/check-format.sh)"
    scripts/check-format.sh
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON
    run_tests build
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=address,undefined -DVANTREL_BUILD_BENCHMARKS=OFF
    run_tests build-asan
    echo "== configuring and building build-tsan (threaded tests only)"
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=thread -DVANTREL_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build-tsan -j"$JOBS" --target vantrel_thread_tests
    run_tests build-tsan -L threads
    echo "== fuzzing the expression evaluator, description load-and-layout, host request handling and job output briefly (clang, libFuzzer)"
    cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON \
      -DVANTREL_SANITIZE=address,undefined -DVANTREL_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build-fuzz -j"$JOBS" --target fuzz_tzo_expr fuzz_tzo_load_layout fuzz_host_request fuzz_job_output
    for target in expr:fuzz_tzo_expr tzo_layout:fuzz_tzo_load_layout host_request:fuzz_host_request \
      job_output:fuzz_job_output; do
      corpus=${target%%:*} fuzzer=${target#*:}
      mkdir -p "build-fuzz/corpus/$corpus"
      "build-fuzz/tests/fuzz/$fuzzer" -max_total_time=20 -rss_limit_mb=2048 \
        "build-fuzz/corpus/$corpus" "tests/fuzz/corpus/$corpus"
    done
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
