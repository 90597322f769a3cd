#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file we ship, nothing else, and it works.
#   install-test.sh BUILD_DIR SCRATCH WITH_VEXOPROG MAN_SUFFIX
set -euo pipefail
build=$1 scratch=$2
. "$(dirname "$0")/check-tree.sh"
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/usr" >/dev/null
check_tree "$scratch/usr" "$3" "$4"
[ "$failures" -eq 0 ] || exit 1
rm -rf "$scratch"
echo "install: every file in place"
