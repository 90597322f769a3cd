#!/usr/bin/env bash
# vexoprog.exe under Wine against boardsim on a pseudo-terminal mapped as COM5: detect, write,
# verify, read and a failed verify on both board generations, then faults (a refused handshake,
# a silent board, a port that does not exist), checking exit codes, output, the flash boardsim
# holds and the file read back.
#
#   tests/windows/vexoprog.sh VEXOPROG.EXE BOARDSIM SCRATCH     (WINEPREFIX set, wineboot done)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
VEXOPROG=$1 BOARDSIM=$2 scratch=$3
source "$here/common.sh"
fixtures=$here/../fixtures/sdcc
mkdir -p "$scratch"
restart_wine
trap 'stop_boards; wineserver -k 2>/dev/null' EXIT

out=$scratch/out err=$scratch/err
# Runs vexoprog.exe with ARGS, keeping its exit code in code and its output in $out and $err.
vexoprog() {
    "$WINE" "$VEXOPROG" "$@" >"$out" 2>"$err"
    code=$?
}
# CHECK-NAME EXPECTED-CODE [PATTERN FILE]...: the exit code and, per pair, an extended regular
# expression that FILE must match.
expect() {
    local name=$1 want=$2 ok=1
    shift 2
    [ "$code" = "$want" ] || { fail "$name: exit $code, want $want: $(tail -n 3 "$err")"; ok=0; }
    while [ $# -ge 2 ]; do
        grep -Eq -- "$1" "$2" || { fail "$name: no /$1/ in $(basename "$2"): $(tail -n 5 "$2")"; ok=0; }
        shift 2
    done
    [ $ok = 0 ] || pass "$name"
}

vexoprog --version
expect "--version" 0 "^vexoprog [0-9]+\.[0-9]+\.[0-9]+" "$out"

blink=$(winpath "$fixtures/blink.hex")
other=$(winpath "$fixtures/crc.hex")
for generation in new old; do
    dump=$scratch/dump-$generation.bin back=$scratch/back-$generation.hex
    rm -f "$dump" "$back"
    start_board 5 --generation "$generation" --chip 89C52 --dump "$dump" || continue

    vexoprog --port COM5 detect
    expect "$generation: detect" 0 "COM5 +$generation +89C52 +8192 +done" "$out"

    vexoprog --port COM5 --quiet write "$blink"
    expect "$generation: write" 0
    [ -s "$out" ] && fail "$generation: a quiet write printed: $(cat "$out")"
    if cmp -s <(hex_image "$fixtures/blink.hex" 8192) <(bin_image "$dump"); then
        pass "$generation: the board holds the file"
    else
        fail "$generation: the board's flash differs from blink.hex"
    fi

    vexoprog --port COM5 --board "$generation" verify "$blink"
    expect "$generation: verify" 0 "COM5: done" "$err"

    vexoprog --port COM5 --board "$generation" read "$(winpath "$back")"
    expect "$generation: read" 0
    if [ -f "$back" ] && cmp -s <(hex_image "$back" 8192) <(bin_image "$dump"); then
        pass "$generation: the file read back is the flash"
    else
        fail "$generation: the file read back differs from the flash"
    fi

    vexoprog --port COM5 --board "$generation" verify "$other"
    expect "$generation: verify against another file fails" 1 "differ" "$err"
    stop_boards
done

# Faults: the board refuses byte 5 of the write; the board never answers; no such port.
start_board 5 --generation new --chip 89C52 --fault handshake:5 &&
    { vexoprog --port COM5 write "$blink"; expect "refused handshake" 1 "write failed: the board stopped answering" "$err"; }
stop_boards
start_board 5 --generation new --chip 89C52 --fault silence &&
    { vexoprog --port COM5 detect; expect "silent board" 4 "no board answered on COM5" "$err"; }
stop_boards
rm -f "$WINEPREFIX/dosdevices/com9"
vexoprog --port COM9 detect
expect "missing port" 4

finish
