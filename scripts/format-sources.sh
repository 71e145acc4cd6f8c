# Sourced by check-format.sh and format-tree.sh: the clang-format they run and the
# sources it covers: every tracked C/C++ source; nothing generated is tracked.
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
command -v "$CLANG_FORMAT" >/dev/null || { echo "$CLANG_FORMAT not found (set CLANG_FORMAT)" >&2; exit 2; }

# format_sources <clang-format options...>: runs clang-format over every tracked C/C++ source.
format_sources() {
  git -C "$(dirname "${BASH_SOURCE[0]}")/.." ls-files -z -- '*.c' '*.cpp' '*.h' |
    (cd "$(dirname "${BASH_SOURCE[0]}")/.." && xargs -0 -r -n 16 -P "$(nproc)" "$CLANG_FORMAT" "$@")
}
