#!/usr/bin/env bash
# The NSIS installer run silently (/S) into a fresh Wine prefix: the programs, their DLLs and
# the Start-menu entries are there, the .hex association (an unticked option) is not made, the
# installed programs start from there (vexoprog answers --version, each window shows its title
# and closes with exit code 0), and the silent uninstaller takes it all away again. Then once
# more with /ASSOCIATE: .hex and .ihx open with the installed downloader, until the uninstall.
#
#   tests/windows/installer.sh INSTALLER.EXE VERSION WINEPREFIX    (DISPLAY: an X display)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
installer=$1 version=$2
export WINEPREFIX=$3
scratch=$WINEPREFIX-logs
source "$here/common.sh"
mkdir -p "$scratch"

rm -rf "$WINEPREFIX"
# Without a display and without Mono and Gecko: a new prefix would otherwise offer to download
# them in a dialog that waits for an answer.
DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE" wineboot -i >/dev/null 2>&1
# The Wine server too: it was started persistent, and a later run deletes this prefix under it.
trap 'stop_window_manager; wineserver -k 2>/dev/null' EXIT
start_window_manager
target='C:\Vexo'
dir=$WINEPREFIX/drive_c/Vexo
if "$WINE" "$installer" /S "/D=$target" && wait_for 60 test -f "$dir/Uninstall.exe"; then
    pass "silent install into $target"
else
    fail "the silent install failed"
fi

for file in bin/vexo-downloader.exe bin/vexo-uploader.exe bin/vexoprog.exe bin/Qt6Widgets.dll \
    bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll; do
    [ -f "$dir/$file" ] || fail "not installed: $file"
done
# The file type's icon belongs to the association, which is off unless asked for.
[ ! -e "$dir/share/vexo/vexo-hexfile.ico" ] || fail "the file type's icon installed without /ASSOCIATE"
menu=$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" -iname '*.lnk' 2>/dev/null)
for entry in Vexo-Downloader "Vexo Uploader" Uninstall; do
    grep -q "/$entry.lnk\$" <<<"$menu" && pass "Start menu: $entry" || fail "no Start-menu entry $entry"
done
if "$WINE" reg query 'HKLM\Software\Classes\.hex' 2>/dev/null | grep -q Vexo; then
    fail "the silent install associated .hex files though that option is off by default"
else
    pass ".hex is not associated unless asked for"
fi

got=$("$WINE" "$dir/bin/vexoprog.exe" --version 2>&1 | tr -d '\r')
[ "$got" = "vexoprog $version" ] && pass "installed vexoprog.exe --version: $got" ||
    fail "installed vexoprog.exe --version printed '$got'"

for entry in "vexo-downloader:Vexo-Downloader V4.1" "vexo-uploader:Vexo Uploader V3.1"; do
    name=${entry%%:*} title=${entry#*:}
    "$WINE" "$dir/bin/$name.exe" >/dev/null 2>&1 &
    pid=$!
    if wait_for 30 sh -c "xdotool search --onlyvisible --name '^$title\$' | grep -q ."; then
        pass "installed $name.exe shows '$title'"
        window=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
        xdotool windowactivate --sync "$window" 2>/dev/null
        xdotool key alt+F4
    else
        fail "installed $name.exe showed no window '$title'"
        kill "$pid" 2>/dev/null
    fi
    for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null && fail "installed $name.exe did not close on Alt+F4"
    wait "$pid"
    code=$?
    [ "$code" = 0 ] || fail "installed $name.exe ended with exit code $code"
done

"$WINE" "$dir/Uninstall.exe" /S
if wait_for 60 sh -c "! test -e '$dir/bin'"; then
    pass "the silent uninstaller removed the programs"
else
    fail "after the uninstaller: $(find "$dir" | head -n 5 | tr '\n' ' ')"
fi
menu=$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" -iname 'Vexo*.lnk' 2>/dev/null)
[ -z "$menu" ] || fail "Start-menu entries left: $menu"

# Asked for: the file types point to the installed downloader, and go with the uninstall.
"$WINE" "$installer" /S /ASSOCIATE "/D=$target"
wait_for 60 test -f "$dir/Uninstall.exe" || fail "the silent install with /ASSOCIATE failed"
[ -f "$dir/share/vexo/vexo-hexfile.ico" ] || fail "/ASSOCIATE did not install the file type's icon"
for type in .hex .ihx; do
    "$WINE" reg query 'HKLM\Software\Classes\'"$type" 2>/dev/null | grep -q 'Vexo\.HexFile' &&
        pass "/ASSOCIATE: $type is a Vexo.HexFile" || fail "/ASSOCIATE did not associate $type"
done
command=$("$WINE" reg query 'HKLM\Software\Classes\Vexo.HexFile\shell\open\command' 2>/dev/null)
grep -qF "$target\bin\vexo-downloader.exe" <<<"$command" &&
    pass "/ASSOCIATE: opens with the installed downloader" || fail "open command: $command"
"$WINE" "$dir/Uninstall.exe" /S
wait_for 60 sh -c "! test -e '$dir/bin'" || fail "the second uninstall left $dir/bin"
[ ! -e "$dir/share/vexo/vexo-hexfile.ico" ] || fail "the uninstaller left the file type's icon"
for key in .hex .ihx Vexo.HexFile; do
    "$WINE" reg query 'HKLM\Software\Classes\'"$key" >/dev/null 2>&1 &&
        fail "the uninstaller left the key $key"
done

finish
