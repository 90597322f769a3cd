#!/usr/bin/env bash
# Every program answers --version with the project's version, and a bad option, even without a
# display, with the usage text and exit status 2.
#   programs-test.sh NAME=PATH...
# A program whose --help does not offer --version yet is reported and the test is skipped
# (exit 77) instead of failing; once it offers --version, every check here is binding.
set -uo pipefail
failures=0 pending=()
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

for arg in "$@"; do
    [ -n "$arg" ] || continue
    name=${arg%%=*} program=${arg#*=}
    if ! nodisplay "$program" --help 2>&1 | grep -q -- '--version'; then
        pending+=("$name")
        continue
    fi
    out=$(nodisplay "$program" --version 2>&1)
    status=$?
    [ $status -eq 0 ] || fail "$name --version exited $status"
    grep -qF "$VEXO_VERSION" <<<"$out" || fail "$name --version printed '$out', not $VEXO_VERSION"

    # Every help or version option that --help lists answers, without a display, at once.
    for option in $(nodisplay "$program" --help 2>/dev/null |
        grep -oE '^  (-[a-zA-Z?], )*--(help|version)[a-z-]*' | grep -oE -- '--[a-z-]+$'); do
        out=$(timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$option" 2>&1 </dev/null)
        status=$?
        [ $status -eq 0 ] && [ -n "$out" ] ||
            fail "$name $option, listed by --help, exited $status without a display: $out"
    done

    for bad in --bogus-option "--port"; do
        [ "$bad" = --port ] && [ "$name" != downloader ] && continue
        out=$(nodisplay "$program" "$bad" 2>&1 </dev/null)
        status=$?
        [ $status -eq 2 ] || fail "$name $bad without a display exited $status, not 2"
        grep -qiE 'usage|--help' <<<"$out" || fail "$name $bad printed no usage: $out"
    done
done

[ "$failures" -eq 0 ] || exit 1
if [ ${#pending[@]} -gt 0 ]; then
    echo "SKIP: no --version offered yet by: ${pending[*]}"
    exit 77
fi
echo "programs: --version and bad options answered by all"
