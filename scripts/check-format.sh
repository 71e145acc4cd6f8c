#!/usr/bin/env bash
# Fails, naming each place, when a tracked C/C++ source differs from .clang-format.
set -euo pipefail
source "$(dirname "$0")/format-sources.sh"
format_sources --dry-run -Werror
