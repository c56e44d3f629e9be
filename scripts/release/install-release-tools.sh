#!/usr/bin/env bash
# Makes sure the tools a release needs are installed, from Debian's packages: zip writes
# the Windows archive; with --sign, osslsigncode signs the .exe files; with --check,
# osslsigncode, unzip and openssl serve the release's own check (check-release.sh).
#
#   scripts/release/install-release-tools.sh [--sign] [--check]
#
# Installing needs root, as on our build machines; otherwise it says which command to run
# (scripts/install-debian-packages.sh).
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
exec "$(dirname "$0")/../install-debian-packages.sh" install-release-tools "a release needs them" \
  ${missing[@]+"${missing[@]}"}
