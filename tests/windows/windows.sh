#!/usr/bin/env bash
# Both windows under Wine on the X display in DISPLAY (a virtual one: scripts/test-windows runs
# this under xvfb-run with openbox), against boardsim on pseudo-terminals mapped as COM ports:
#  - the downloader, started without options, finds the new board on COM5 among the system's
#    ports and identifies the chip; a click on Send (the path typed into the open dialog)
#    programs it, a click on Read (a new file name typed into the save dialog) saves it;
#  - the uploader connects to the old board behind Com 1 (clicked; COM1 on Windows),
#    identifies it, and does the same with its Send and Read buttons; a right click on Com 2
#    shows the port menu, which lists the mapped port.
# Checked by what the board's flash holds (boardsim --dump), the saved files, the traces of
# the line (--trace), window titles, and the exit codes after closing; screenshots of each
# window are written to SCRATCH (and to docs/ with VEXO_UPDATE_SCREENSHOTS=1) to be looked at.
#
#   tests/windows/windows.sh DOWNLOADER.EXE UPLOADER.EXE BOARDSIM SCRATCH
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
DOWNLOADER=$1 UPLOADER=$2 BOARDSIM=$3 scratch=$4
source "$here/common.sh"
fixtures=$here/../fixtures/sdcc
docs=$here/../../docs
mkdir -p "$scratch"

program_pid=
stop_program() {
    [ -z "$program_pid" ] || { kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null; }
    program_pid=
}
trap 'stop_program; stop_boards; stop_window_manager; wineserver -k 2>/dev/null' EXIT
start_window_manager

# The one visible window whose title is exactly TITLE.
find_window() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}
# The visible top-level windows, one id a line, sorted (by name or class: a window may lack
# either).
visible_windows() {
    { xdotool search --onlyvisible --name ''; xdotool search --onlyvisible --class ''; } 2>/dev/null |
        sort -u
}
# The first visible window at least 300x200 (a dialog, not a tooltip) not in the list BEFORE
# (from visible_windows), printed; fails while there is none.
new_window() {
    local id WIDTH HEIGHT
    for id in $(comm -13 <(printf '%s\n' "$1") <(visible_windows)); do
        eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
        if [ "${WIDTH:-0}" -ge 300 ] && [ "${HEIGHT:-0}" -ge 200 ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}
# Waits for the file dialog that a click opened: the new visible window since BEFORE (Wine's
# own file dialog has an empty title, so it is found by being new, not by its name), types
# PATH into its file-name field (which has the focus when the dialog opens) and presses
# Enter; then waits for the dialog to go.
answer_dialog() {
    local what=$1 before=$2 path=$3 dialog
    if ! wait_for 20 new_window "$before"; then
        fail "no $what dialog appeared"
        return 1
    fi
    sleep 1
    dialog=$(new_window "$before")
    xdotool windowactivate --sync "$dialog" 2>/dev/null
    sleep 0.5
    xdotool type --delay 20 "$path"
    sleep 0.3
    xdotool key Return
    wait_for 10 sh -c "! xdotool search --onlyvisible --class '' | grep -qx '$dialog'" ||
        fail "the $what dialog is still open after Enter"
}
find_window_nonempty() {
    [ -n "$(find_window "$1")" ]
}
# Clicks BUTTON (1 left, 3 right; default 1) at X,Y of WINDOW's client area, as a user does:
# the pointer moves there first. The positions come from the windows' fixed layouts (UMain.cpp,
# FrmMain.cpp): the centre of each button.
click() {
    local window=$1 x=$2 y=$3 button=${4:-1}
    xdotool windowactivate --sync "$window" 2>/dev/null
    xdotool mousemove --window "$window" --sync "$x" "$y"
    sleep 0.2
    xdotool click "$button"
}
DownloaderSend=(259 61) DownloaderRead=(259 84)
UploaderSend=(29 26) UploaderRead=(81 26) UploaderCom1=(201 15) UploaderCom2=(269 15)
# Screenshot of WINDOW (focused, with its frame) into NAME.png in SCRATCH, and into docs/ as
# DOCNAME when asked for.
shoot() {
    local window=$1 name=$2 docname=$3
    xdotool windowactivate --sync "$window" 2>/dev/null
    xdotool mousemove 1000 740
    sleep 0.5
    scrot --focused --border --overwrite "$scratch/$name.png"
    echo "screenshot: $scratch/$name.png"
    if [ "${VEXO_UPDATE_SCREENSHOTS:-0}" = 1 ]; then cp "$scratch/$name.png" "$docs/$docname"; fi
}
# Waits up to SECONDS for the raw flash in DUMP to be what the HEX file means for SIZE bytes.
flash_is() {
    local seconds=$1 dump=$2 hex=$3 size=$4 i
    hex_image "$hex" "$size" >"$scratch/want"
    for ((i = 0; i < seconds * 2; i++)); do
        [ -f "$dump" ] && cmp -s "$scratch/want" <(bin_image "$dump") && return 0
        sleep 0.5
    done
    return 1
}
# Closes WINDOW as a user would (Alt+F4) and checks that the program ends with exit code 0.
close_program() {
    local window=$1 name=$2 code
    xdotool windowactivate --sync "$window" 2>/dev/null
    xdotool key alt+F4
    for ((i = 0; i < 100; i++)); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$program_pid" 2>/dev/null; then
        fail "$name: still running 10 s after Alt+F4"
        stop_program
        return
    fi
    wait "$program_pid"
    code=$?
    program_pid=
    [ "$code" = 0 ] && pass "$name: closed, exit 0" || fail "$name: exit $code after Alt+F4"
}

# No serial hardware of this machine in the scans, only the boards mapped below: Wine's COM1
# to COM4 (the machine's /dev/ttyS0 to ttyS3) hidden.
for com in 1 2 3 4; do map_port "$com" ""; done

# ---- The downloader ----
dump=$scratch/downloader-flash.bin read=$scratch/downloader-read.hex trace=$scratch/downloader.trace
rm -f "$dump" "$read" "$trace"
start_board 5 --generation new --chip 89C52 --dump "$dump"
restart_wine
"$WINE" "$DOWNLOADER" --trace "$(winpath "$trace")" >"$scratch/downloader.out" 2>&1 &
program_pid=$!
title="Vexo-Downloader V4.1"
if wait_for 30 find_window_nonempty "$title"; then
    pass "downloader: window '$title' shown"
    window=$(find_window "$title")
    # Found among the system's ports and identified: the chip question "p" went out on COM5.
    if wait_for 20 grep -q "> 0x70 'p'" "$trace"; then
        pass "downloader: found the board on COM5 and asked for the chip"
    else
        fail "downloader: no chip query on the line: $(tail -n 5 "$trace" 2>/dev/null)"
    fi
    grep -q "open COM5" "$trace" || fail "downloader: the trace shows no open of COM5"
    sleep 2
    shoot "$window" downloader-found windows-downloader.png

    before=$(visible_windows)
    click "$window" "${DownloaderSend[@]}"
    answer_dialog open "$before" "$(winpath "$fixtures/blink.hex")"
    if flash_is 30 "$dump" "$fixtures/blink.hex" 8192; then
        pass "downloader: Send programmed blink.hex"
    else
        fail "downloader: after Send the board does not hold blink.hex"
    fi
    sleep 1
    shoot "$window" downloader-sent windows-downloader-sent.png

    before=$(visible_windows)
    click "$window" "${DownloaderRead[@]}"
    answer_dialog save "$before" "$(winpath "$read")"
    if wait_for 30 test -s "$read" && sleep 1 &&
        cmp -s <(hex_image "$read" 8192) <(bin_image "$dump"); then
        pass "downloader: Read saved the chip"
    else
        fail "downloader: Read did not save the chip's contents to $read"
    fi
    close_program "$window" downloader
else
    fail "downloader: no window titled '$title' within 30 s: $(tail -n 5 "$scratch/downloader.out")"
    stop_program
fi
stop_boards
map_port 5 ""

# ---- The uploader ----
# The read file named with the save filter's own .HEX: Wine's dialog appends the filter's
# extension to a name whose extension differs from it in case (x.hex became x.hex.HEX).
dump=$scratch/uploader-flash.bin read=$scratch/uploader-read.HEX trace=$scratch/uploader.trace
rm -f "$dump" "$read" "$trace"
start_board 1 --generation old --chip 89C52 --dump "$dump"
restart_wine
"$WINE" "$UPLOADER" --trace "$(winpath "$trace")" >"$scratch/uploader.out" 2>&1 &
program_pid=$!
title="Vexo Uploader V3.1"
if wait_for 30 find_window_nonempty "$title"; then
    pass "uploader: window '$title' shown"
    window=$(find_window "$title")
    click "$window" "${UploaderCom1[@]}"
    if wait_for 20 grep -q "open COM1" "$trace" && wait_for 20 grep -q "> 0x70 'p'" "$trace"; then
        pass "uploader: Com 1 connected to COM1 and asked for the chip"
    else
        fail "uploader: no connection on COM1: $(tail -n 5 "$trace" 2>/dev/null)"
    fi
    sleep 3
    shoot "$window" uploader-found windows-uploader.png

    before=$(visible_windows)
    click "$window" "${UploaderSend[@]}"
    answer_dialog open "$before" "$(winpath "$fixtures/blink.hex")"
    if flash_is 60 "$dump" "$fixtures/blink.hex" 8192; then
        pass "uploader: Send programmed blink.hex"
    else
        fail "uploader: after Send the board does not hold blink.hex"
    fi
    sleep 3
    shoot "$window" uploader-sent windows-uploader-sent.png

    before=$(visible_windows)
    click "$window" "${UploaderRead[@]}"
    answer_dialog save "$before" "$(winpath "$read")"
    if wait_for 60 test -s "$read" && sleep 1 &&
        cmp -s <(hex_image "$read" 8192) <(bin_image "$dump"); then
        pass "uploader: Read saved the chip"
    else
        fail "uploader: Read did not save the chip's contents to $read"
    fi
    # The port menu of a right click on Com 2, photographed with the window under it: the
    # picture shows what the menu lists for the mapped port.
    click "$window" "${UploaderCom2[@]}" 3
    sleep 1.5
    eval "$(xdotool getwindowgeometry --shell "$window")"
    left=$((X > 8 ? X - 8 : 0)) top=$((Y > 44 ? Y - 44 : 0))
    scrot --overwrite --autoselect "$left,$top,$((WIDTH + 80)),$((HEIGHT + 60))" \
        "$scratch/uploader-ports.png"
    echo "screenshot: $scratch/uploader-ports.png"
    if [ "${VEXO_UPDATE_SCREENSHOTS:-0}" = 1 ]; then cp "$scratch/uploader-ports.png" "$docs/windows-uploader-ports.png"; fi
    xdotool key Escape
    sleep 0.5
    close_program "$window" uploader
else
    fail "uploader: no window titled '$title' within 30 s: $(tail -n 5 "$scratch/uploader.out")"
    stop_program
fi

finish
