#!/usr/bin/env bash
# Runs ctest in the current build folder with the arguments given, and gives each test
# that was skipped on purpose its reason in the summary: ctest lists such a test among
# those that "did not run" with no more than "(Skipped)", while GoogleTest wrote why
# (GTEST_SKIP() << reason) into the test's output, which ctest keeps in
# Testing/Temporary/LastTest.log. The status is ctest's.
#
#   scripts/run-ctest.sh [CTEST_ARGUMENT...]
set -u
set -o pipefail
log=Testing/Temporary/LastTest.log

# "NAME<TAB>REASON" for every skipped test of the log.
skip_reasons() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    /: Skipped$/ { reading = 1; reason = ""; next }
    reading && /^\[  SKIPPED \]/ { reading = 0; if (name != "" && reason != "") print name "\t" reason; next }
    reading { line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line); if (line != "") reason = reason (reason == "" ? "" : " ") line }
  ' "$log" 2>/dev/null
}

# Passes ctest's lines on as they come; from the list of tests that did not run on, holds
# them until ctest has ended and its log is complete.
with_reasons() {
  local line held=() in_list=0
  while IFS= read -r line; do
    [ "$line" = "The following tests did not run:" ] && in_list=1
    if [ $in_list -eq 1 ]; then held+=("$line"); else printf '%s\n' "$line"; fi
  done
  [ ${#held[@]} -gt 0 ] || return 0
  local reasons name reason
  reasons=$(skip_reasons)
  for line in "${held[@]}"; do
    if [[ $line =~ ^([[:space:]]*[0-9]+\ -\ )(.*)\ \(Skipped\)$ ]]; then
      name=${BASH_REMATCH[2]}
      reason=$(awk -F '\t' -v name="$name" '$1 == name { print $2; exit }' <<<"$reasons")
      [ -z "$reason" ] || line="${BASH_REMATCH[1]}$name (Skipped: $reason)"
    fi
    printf '%s\n' "$line"
  done
}

ctest "$@" | with_reasons
