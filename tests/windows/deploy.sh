#!/usr/bin/env bash
# The installed Windows tree (cmake --install into PREFIX): each program carries its version
# resource (and the windows their icon), the windows are GUI-subsystem programs and vexoprog a
# console one, bin/ holds exactly the DLLs and plugins listed below, and every DLL any of them
# imports is either beside them or one of Windows' own (as the Wine prefix's system32 has them).
#
#   tests/windows/deploy.sh PREFIX VERSION    (WINEPREFIX set, wineboot done)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1 version=$2
source "$here/common.sh"
bin=$prefix/bin
objdump=x86_64-w64-mingw32-objdump

expected="libgcc_s_seh-1.dll
libstdc++-6.dll
libwinpthread-1.dll
platforms/qwindows.dll
Qt6Core.dll
Qt6Gui.dll
Qt6Widgets.dll
styles/qwindowsvistastyle.dll"
found=$(cd "$bin" && find . -iname '*.dll' | sed 's|^\./||' | sort -f)
if [ "$found" = "$(sort -f <<<"$expected")" ]; then
    pass "bin/ holds exactly the Qt and runtime DLLs and plugins"
else
    fail "bin/ DLLs differ: $(diff <(sort -f <<<"$expected") <(echo "$found") | grep '^[<>]' | tr '\n' ' ')"
fi

# name:subsystem:icon (subsystem 2 = Windows GUI, 3 = console)
for entry in vexo-downloader:2:icon vexo-uploader:2:icon vexoprog:3:none; do
    IFS=: read -r name subsystem icon <<<"$entry"
    exe=$bin/$name.exe
    [ -f "$exe" ] || { fail "$name.exe is not installed"; continue; }
    got=$($objdump -p "$exe" | awk '$1 == "Subsystem" { print $2 + 0 }')
    [ "$got" = "$subsystem" ] && pass "$name.exe: subsystem $got" ||
        fail "$name.exe: subsystem $got, want $subsystem"
    versioninfo=$(wrestool -x -R --type=16 "$exe" 2>/dev/null | tr -d '\000' | tr -c '[:print:]' ' ')
    if grep -q "FileVersion *$version" <<<"$versioninfo" && grep -q "OriginalFilename *$name.exe" <<<"$versioninfo"; then
        pass "$name.exe: version resource $version"
    else
        fail "$name.exe: no version resource with $version and $name.exe: '$versioninfo'"
    fi
    if [ "$icon" = icon ]; then
        wrestool -l --type=14 "$exe" 2>/dev/null | grep -q . && pass "$name.exe: has an icon" ||
            fail "$name.exe: no icon resource"
    fi
done

system32=$WINEPREFIX/drive_c/windows/system32
while IFS= read -r -d '' pe; do
    for dll in $($objdump -p "$pe" | awk '/DLL Name:/ { print $3 }'); do
        # API sets (api-ms-win-*, ext-ms-win-*) are names the Windows loader resolves itself
        # (Windows 8 and later); Qt 6 needs Windows 10 anyway.
        case ${dll,,} in api-ms-win-* | ext-ms-win-*) continue ;; esac
        if [ -n "$(find "$bin" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
            [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
            continue
        fi
        fail "${pe#"$bin"/} imports $dll, which is neither installed nor a system DLL"
    done
done < <(find "$bin" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ "$failures" -gt 0 ] || pass "every imported DLL is installed or a system DLL"

finish
