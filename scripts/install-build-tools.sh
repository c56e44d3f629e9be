#!/usr/bin/env bash
# Makes sure the libraries the build itself needs are installed, from Debian's packages:
# nlohmann-json3-dev, the header-only JSON library of the tool's --json output (both the
# Linux and the Windows build use the same header). `make build` runs this first.
#
#   scripts/install-build-tools.sh [--check]
#
# With --check it only says what is missing (exit 1 if anything is).
set -u
missing=()
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
exec "$(dirname "$0")/install-debian-packages.sh" install-build-tools "the tool's JSON output needs it" \
  $([ "${1:-}" = --check ] && echo --check) ${missing[@]+"${missing[@]}"}
