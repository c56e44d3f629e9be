#!/usr/bin/env bash
# Makes sure the 64-bit ARM cross compiler and the emulator are installed, from Debian's
# packages: g++-aarch64-linux-gnu builds the ARM programs (with the static C library of
# libc6-dev-arm64-cross, which it brings), qemu-user runs them on this machine in the
# tests and the benchmark (qemu-aarch64).
#
#   scripts/install-arm-tools.sh [--check]
#
# With --check it only says what is missing (exit 1 if anything is).
set -u
missing=()
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || missing+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null 2>&1 || missing+=(qemu-user)
exec "$(dirname "$0")/install-debian-packages.sh" install-arm-tools "the ARM build and its tests need them" \
  $([ "${1:-}" = --check ] && echo --check) ${missing[@]+"${missing[@]}"}
