#!/usr/bin/env bash
# Makes sure what the tests need beyond the build is installed, from Debian's packages:
# ansible, whose engine runs the facility playbook of contrib/ansible in its test, and
# python3-winrm, with which Ansible reaches Windows hosts (WinRM).
# `make check` (and so `make test`) runs this first.
#
#   scripts/install-test-tools.sh [--check]
#
# With --check it only says what is missing (exit 1 if anything is).
set -u
missing=()
command -v ansible-playbook >/dev/null 2>&1 || missing+=(ansible)
/usr/bin/python3 -c 'import winrm' >/dev/null 2>&1 || missing+=(python3-winrm)
exec "$(dirname "$0")/install-debian-packages.sh" install-test-tools "the test of the facility playbook needs it" \
  $([ "${1:-}" = --check ] && echo --check) ${missing[@]+"${missing[@]}"}
