#!/usr/bin/env bash
# Makes sure the tools a release needs are installed, from Debian's packages: zip writes
# the Windows archive; with --sign, osslsigncode signs the .exe files; with --check,
# osslsigncode, unzip and openssl serve the release's own check (check-release.sh).
#
#   tools/release/install-release-tools.sh [--sign] [--check]
#
# Installing needs root, as on our build machines; otherwise it says which command to run.
set -u

want_sign=0
want_check=0
for argument in "$@"; do
  case $argument in
    --sign) want_sign=1 ;;
    --check) want_check=1 ;;
    *) echo "install-release-tools: unknown argument $argument" >&2; exit 64 ;;
  esac
done

missing=()
command -v zip >/dev/null 2>&1 || missing+=(zip)
if [ $want_sign -eq 1 ] || [ $want_check -eq 1 ]; then
  command -v osslsigncode >/dev/null 2>&1 || missing+=(osslsigncode)
fi
if [ $want_check -eq 1 ]; then
  command -v unzip >/dev/null 2>&1 || missing+=(unzip)
  command -v openssl >/dev/null 2>&1 || missing+=(openssl)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-release-tools: ${missing[*]} missing; run as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "install-release-tools: installing ${missing[*]} from Debian's packages (a release needs them)"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  # A fresh machine may not have read the package lists yet.
  apt-get update && apt-get install -y --no-install-recommends "${missing[@]}" || {
    echo "install-release-tools: could not install ${missing[*]}" >&2
    exit 1
  }
fi
