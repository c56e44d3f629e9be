#!/usr/bin/env bash
# Makes sure what the tests need beyond the build is installed, from Debian's packages:
# ansible, whose engine runs the facility playbook of contrib/ansible in its test, and
# python3-winrm, with which Ansible reaches Windows hosts (WinRM); and for the real-driver
# suite, a virtual machine with a real USB-serial driver: qemu-system-x86 (QEMU and its
# emulated FTDI adapters), linux-image-amd64 (Debian's kernel and its ftdi_sio module),
# busybox-static (the guest's shell) and xz-utils (to unpack the kernel once, which spares
# the emulated machine a quarter of a minute at each boot).
# `make check` (and so `make test`) runs this first.
#
#   scripts/install-test-tools.sh [--check]
#
# With --check it only says what is missing (exit 1 if anything is).
set -u
here=$(dirname "$0")
check=$([ "${1:-}" = --check ] && echo --check)
missing=()
command -v ansible-playbook >/dev/null 2>&1 || missing+=(ansible)
/usr/bin/python3 -c 'import winrm' >/dev/null 2>&1 || missing+=(python3-winrm)
"$here/install-debian-packages.sh" install-test-tools "the test of the facility playbook needs it" \
  $check ${missing[@]+"${missing[@]}"} || exit 1

guest=()
command -v qemu-system-x86_64 >/dev/null 2>&1 || guest+=(qemu-system-x86)
ls /boot/vmlinuz-* >/dev/null 2>&1 && ls /lib/modules/*/kernel/drivers/usb/serial/ftdi_sio.ko* >/dev/null 2>&1 ||
  guest+=(linux-image-amd64)
command -v busybox >/dev/null 2>&1 || guest+=(busybox-static)
command -v xz >/dev/null 2>&1 || guest+=(xz-utils)
exec "$here/install-debian-packages.sh" install-test-tools "the real-driver suite boots a virtual machine with it" \
  $check ${guest[@]+"${guest[@]}"}
