#!/usr/bin/env bash
# Makes sure the libraries the build itself needs are installed, from Debian's packages:
# nlohmann-json3-dev, the header-only JSON library of the tool's --json output (both the
# Linux and the Windows build use the same header). `make build` runs this first.
#
#   tools/install-build-tools.sh [--check]
#
# With --check it only says what is missing (exit 1 if anything is). Installing needs
# root, as on our build machines; otherwise it says which command to run.
set -u

missing=()
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "${1:-}" = "--check" ]; then
  echo "missing: ${missing[*]}"
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-build-tools: ${missing[*]} missing; run as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "install-build-tools: installing ${missing[*]} from Debian's packages (the tool's JSON output needs it)"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  # A fresh machine may not have read the package lists yet.
  apt-get update && apt-get install -y --no-install-recommends "${missing[@]}" || {
    echo "install-build-tools: could not install ${missing[*]}" >&2
    exit 1
  }
fi
