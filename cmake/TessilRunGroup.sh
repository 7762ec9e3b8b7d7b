#!/bin/sh
# Runs one group of a suite's cases (cmake/TessilGroupTests.cmake):
#   TessilRunGroup.sh <skip code> <test executable> <arguments>...
# and shows its output. A group whose cases passed but one or more skipped
# ends with the skip code, so that CTest reports the skip as a skip rather
# than as a pass; a failing group keeps its failing status.
code=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/tessil-group.XXXXXX") || exit 1
"$@" > "$out" 2>&1
status=$?
cat "$out"
if [ "$status" -eq 0 ] && grep -q '^\[  SKIPPED \] ' "$out"; then
  status=$code
fi
rm -f "$out"
exit "$status"
