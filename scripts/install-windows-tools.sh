#!/usr/bin/env bash
# Makes sure the Windows cross compiler and Wine are installed, from Debian's packages:
# g++-mingw-w64-x86-64-posix builds the Windows programs, wine64 runs them in the tests.
#
#   scripts/install-windows-tools.sh [--check]
#
# With --check it only says what is missing (exit 1 if anything is).
set -u
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
if ! command -v wine64 >/dev/null 2>&1 && [ ! -x /usr/lib/wine/wine64 ]; then
  missing+=(wine64)
fi
exec "$(dirname "$0")/install-debian-packages.sh" install-windows-tools "the Windows build and its tests need them" \
  $([ "${1:-}" = --check ] && echo --check) ${missing[@]+"${missing[@]}"}
