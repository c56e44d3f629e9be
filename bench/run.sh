#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks never fail: a missing tool or
# program is reported and skipped. The pace benchmarks run the real protocol timing, so
# the whole set takes about ten minutes (upgrade_pace, then arm_pace: the ARM tool under
# qemu-aarch64 beside the native one), fleet_pace (32 units at once, on Linux and under
# Wine) about twenty more, and web_page (the web page in Chromium beside the native tool)
# about nine.
#   bench/run.sh [BUILD_DIR]
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for program in assembly_throughput discovery_pace upgrade_pace arm_pace fleet_pace; do
  if [ -x "$build/bench/$program" ]; then
    "$build/bench/$program"
  else
    echo "bench: $build/bench/$program is missing: build first" >&2
  fi
  echo
done
"$here/fwimage_vs_objcopy.sh" "$build"
echo
if [ -f "$build/web/index.html" ] && command -v node >/dev/null 2>&1; then
  node "$here/web_page.mjs" "$build"
else
  echo "bench: the web page is not built in $build/web: make web first" >&2
fi
exit 0
