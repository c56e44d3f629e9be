#!/usr/bin/env bash
# Installs the Debian packages that an install-*-tools script found missing, saying why.
#
#   scripts/install-debian-packages.sh WHO WHY [--check] PACKAGE...
#
# WHO names the calling script in messages, WHY says what the packages are for. With
# --check it only says what is missing (exit 1 if anything is). Installing needs root, as
# on our build machines; otherwise it says which command to run.
set -u
who=$1 why=$2
shift 2
check=no
if [ "${1:-}" = "--check" ]; then
  check=yes
  shift
fi
[ $# -eq 0 ] && exit 0

if [ "$check" = yes ]; then
  echo "missing: $*"
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "$who: $* missing; run as root: apt-get install $*" >&2
  exit 1
fi
echo "$who: installing $* from Debian's packages ($why)"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "$@"; then
  # A fresh machine may not have read the package lists yet.
  apt-get update && apt-get install -y --no-install-recommends "$@" || {
    echo "$who: could not install $*" >&2
    exit 1
  }
fi
