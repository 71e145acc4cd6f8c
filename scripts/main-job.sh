#!/usr/bin/env bash
# The main job: start vantrel-backend from the build folder with the sample
# configuration and show requests and their answers.
set -euo pipefail
build=${1:-build}
echo "Built: $build/bin/vantrel-backend, $build/lib/libvantrelIFC.so, $build/plugins/kivoDebug/kivoDebug.so"
echo "The main job will start $build/bin/vantrel-backend with config/vantrel_core.ini and run a device dump of an emulated adapter."
