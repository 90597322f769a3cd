# Shared by the Windows end-to-end checks (sourced, not run): Wine, boardsim on pseudo-terminals
# mapped as COM ports, waiting, and failing with a reason. Expects WINEPREFIX and BOARDSIM set.

WINE=${WINE:-/usr/lib/wine/wine64}
failures=0
board_pids=()

# Records a failed check and carries on, so that one run reports every broken check.
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

# Waits up to SECONDS (first argument) for a command to succeed; blocks in sleep, no spin.
# The time is the clock's: on a loaded machine one try (an xdotool search, a Wine start) can
# take a second, and counting tries made a 30-second wait last five minutes.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Makes PATH the Windows port COMn (first argument) in the prefix: at once by its dosdevices
# link, which opening by name uses, and in Wine's port map (HKLM\Software\Wine\Ports), from
# which a new Wine server lists it among the system's serial ports. An empty PATH hides COMn.
map_port() {
    local com=$1 path=$2
    "$WINE" reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /d "$path" /f >/dev/null 2>&1
    if [ -n "$path" ]; then
        ln -sfn "$path" "$WINEPREFIX/dosdevices/com$com"
    else
        rm -f "$WINEPREFIX/dosdevices/com$com"
    fi
}

# Starts a new Wine server, which reads the port map anew. Its output goes to a log: it takes
# a mapped pty as its terminal, and when a board ends, the hang-up makes it dump its objects.
restart_wine() {
    # Fails when no server runs, which is fine (callers run under set -e).
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p >>"$scratch/wineserver.log" 2>&1
    # Wine's services start with the first program and keep its output open: started here,
    # they cannot hold a check's pipe (a $(...) would wait for them).
    "$WINE" wineboot >>"$scratch/wineserver.log" 2>&1
    return 0
}

# Starts boardsim with ARGS... and maps its pseudo-terminal as COMn (first argument);
# the symbolic link board-comN in the scratch folder points at the pty.
start_board() {
    local com=$1 link=$scratch/board-com$1
    shift
    rm -f "$link"
    "$BOARDSIM" --link "$link" "$@" >"$link.out" 2>"$link.err" &
    board_pids+=($!)
    if ! wait_for 10 test -e "$link"; then
        fail "boardsim $* did not start: $(cat "$link.err")"
        return 1
    fi
    map_port "$com" "$(readlink -f "$link")"
}

stop_boards() {
    local pid
    for pid in "${board_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${board_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    board_pids=()
}

# A Linux path as Windows programs under Wine see it (drive Z: is the root folder).
winpath() {
    local path
    path=$(readlink -f "$1")
    echo "Z:${path//\//\\}"
}

# The flash image an Intel HEX file means for a chip of SIZE bytes (erased bytes FF), one byte
# per line in hex; lines other than records (the programs' ';' headers) are skipped.
hex_image() {
    awk -v size="$2" '
        function hex(s,    i, n) {
            n = 0
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1
            return n
        }
        /^:/ {
            sub(/\r$/, "")
            count = hex(substr($0, 2, 2)); address = hex(substr($0, 4, 4)); type = hex(substr($0, 8, 2))
            if (type != 0) next
            for (i = 0; i < count; i++) image[address + i] = tolower(substr($0, 10 + 2 * i, 2))
        }
        END { for (a = 0; a < size; a++) print (a in image) ? image[a] : "ff" }' "$1"
}

# A raw binary file (boardsim's --dump) in the same form.
bin_image() {
    od -An -v -tx1 "$1" | tr -s ' ' '\n' | sed '/^$/d'
}

finish() {
    stop_boards
    if [ "$failures" -gt 0 ]; then
        echo "$(basename "$0"): $failures check(s) failed" >&2
        exit 1
    fi
    echo "$(basename "$0"): all checks passed"
}

# Starts openbox on DISPLAY (Wine's windows need a window manager to be focused and to be
# photographed as a desktop shows them) and a Wine session that sees that display.
wm_pid=
start_window_manager() {
    restart_wine
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    wait_for 10 sh -c 'xprop -root -notype _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        fail "openbox did not start on $DISPLAY"
}
stop_window_manager() {
    restart_wine
    [ -z "$wm_pid" ] || { kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null; }
    wm_pid=
}
