#!/usr/bin/env bash
# packaging/debian/changelog.awk, which makes the package's changelog from CHANGELOG.md: what
# it writes for each shape of section, and the mistakes it refuses instead of writing a
# changelog that names the wrong version or date.
#   changelog-test.sh AWK
set -uo pipefail
awk=${1:-awk}
script=$(dirname "$0")/../debian/changelog.awk
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
run() {  # run VERSION < CHANGELOG.md text
    "$awk" -v package=vexo -v version="$1" -v maintainer='A Person <a@example.org>' \
        -f "$script" /dev/stdin
}

# writes NAME VERSION MARKDOWN EXPECTED
writes() {
    local out
    out=$(run "$2" <<<"$3" 2>&1) || fail "$1: refused: $out"
    [ "$out" = "$4" ] || fail "$1: differs (< expected, > written):
$(diff <(echo "$4") <(echo "$out"))"
}

# refuses NAME VERSION MARKDOWN MESSAGE
refuses() {
    local out
    if out=$(run "$2" <<<"$3" 2>&1 >/dev/null); then
        fail "$1: accepted"
    elif ! grep -qF -- "$4" <<<"$out"; then
        fail "$1: says '$out', not '$4'"
    fi
}

writes "groups, items, paragraphs, two releases" 2.0.0 "# Changelog

Text before the first section is not part of any release.

## Unreleased

- not packaged yet

## 2.0.0 - 2024-02-29

The second release.

### Fixed
- \`vexoprog\` exits **non-zero**
  when the port is lost.
- A very long item whose words run past the seventy-eight columns that a line of the changelog may hold.

## 1.0.0 - 2000-01-01
- The first one, outside any group." "vexo (2.0.0) unstable; urgency=medium

  * The second release.
  * Fixed:
    - vexoprog exits non-zero when the port is lost.
    - A very long item whose words run past the seventy-eight columns that a
      line of the changelog may hold.

 -- A Person <a@example.org>  Thu, 29 Feb 2024 00:00:00 +0000

vexo (1.0.0) unstable; urgency=medium

  * The first one, outside any group.

 -- A Person <a@example.org>  Sat, 01 Jan 2000 00:00:00 +0000"

refuses "the version built has no section" 4.1.1 "## Unreleased
- a fix
## 4.1.0 - 2026-12-13
- first" "the newest release is 4.1.0, not 4.1.1"
refuses "only Unreleased" 4.1.0 "## Unreleased
- a fix" "no release section for 4.1.0"
refuses "a heading in another form" 4.1.0 "## [4.1.0] (2026-12-13)
- first" "a release heading reads"
refuses "a date that does not exist" 4.1.0 "## 4.1.0 - 2026-13-01
- first" "no such date 2026-13-01"
refuses "Unreleased below a release" 4.1.0 "## 4.1.0 - 2026-12-13
- first
## Unreleased
- late" "Unreleased below a release"
refuses "an indented line with no item" 4.1.0 "## 4.1.0 - 2026-12-13

  stray" "an indented line outside an item"

[ "$failures" -eq 0 ] || exit 1
echo "changelog: every case as expected"
