#!/usr/bin/env bash
# Formats every tracked C/C++ source in place by .clang-format.
set -euo pipefail
source "$(dirname "$0")/format-sources.sh"
format_sources -i
