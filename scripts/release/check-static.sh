#!/usr/bin/env bash
# Checks that each Linux program needs nothing of the system but its kernel: statically
# linked (no program interpreter, no dynamic section, so no shared library and no symbol
# version of any C library), free of the name-service look-ups with which a static glibc
# loads the system's own NSS modules (getpwuid, getgrgid, getaddrinfo...: they read
# /etc/nsswitch.conf), and built for a kernel no newer than the oldest we promise (x86-64:
# Linux 3.2, aarch64: Linux 3.7, the first with 64-bit ARM). One line per program says
# what it needs; the status is 1 when any needs more.
#
#   scripts/release/check-static.sh PROGRAM...
set -u
export LC_ALL=C

# The kernel a program asks for in its ABI note, "3.2.0"; empty without a note.
kernel_needed() { readelf -nW "$1" 2>/dev/null | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p' | head -1; }
# Whether version $1 is no newer than version $2.
not_newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | head -1)" = "$1" ]; }

status=0
for program in "$@"; do
  name=$(basename "$program")
  if ! header=$(readelf -hW "$program" 2>/dev/null); then
    echo "$name: no ELF program ($program)"
    status=1
    continue
  fi
  case $header in
    *"X86-64"*) arch=x86_64 oldest=3.2.0 ;;
    *AArch64*) arch=aarch64 oldest=3.7.0 ;;
    *) echo "$name: built for a machine no release ships ($program)"; status=1; continue ;;
  esac
  segments=$(readelf -lW "$program" 2>/dev/null | awk '$1 == "INTERP" || $1 == "DYNAMIC" {print $1}' | sort -u | tr '\n' ' ')
  libraries=$(readelf -dW "$program" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  versions=$(readelf -VW "$program" 2>/dev/null | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -1)
  kernel=$(kernel_needed "$program")
  problems=""
  [ -z "$segments" ] || problems+=" segments ${segments% } (not statically linked);"
  [ -z "$libraries" ] || problems+=" libraries ${libraries% };"
  [ -z "$versions" ] || problems+=" C library symbols up to $versions;"
  ! grep -q -a -F /etc/nsswitch.conf "$program" || problems+=" the system's name-service modules (NSS);"
  if [ -z "$kernel" ]; then
    problems+=" no ABI note names the oldest kernel;"
  elif ! not_newer "$kernel" "$oldest"; then
    problems+=" Linux $kernel or later (more than $oldest);"
  fi
  if [ -n "$problems" ]; then
    echo "$name ($arch): needs more than its kernel:${problems%;}"
    status=1
  else
    echo "$name ($arch): statically linked, needs no library, runs on Linux $kernel or later"
  fi
done
exit $status
