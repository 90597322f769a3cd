# Sourced by the install and package tests: checks an installed tree against the list of
# files we mean to ship, and that what was installed works.
#   check_tree PREFIX WITH_VEXOPROG MAN_SUFFIX
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

expected_files() {
    local with_vexoprog=$1 man_suffix=$2
    local programs=(vexo-downloader vexo-uploader vexo-boardsim)
    [ "$with_vexoprog" = 1 ] && programs+=(vexoprog)
    for p in "${programs[@]}"; do
        echo "bin/$p"
    done
    for p in "${programs[@]}"; do
        echo "share/man/man1/$p.1$man_suffix"
    done
    [ "$with_vexoprog" = 1 ] && echo share/bash-completion/completions/vexoprog
    for p in vexo-downloader vexo-uploader; do
        echo "share/applications/$p.desktop"
    done
    for icon in vexo-downloader vexo-uploader vexo-boardsim; do
        echo "share/icons/hicolor/scalable/apps/$icon.svg"
        for size in 16 22 24 32 48 64 128 256; do
            echo "share/icons/hicolor/${size}x${size}/apps/$icon.png"
        done
    done
    echo share/doc/vexo/README.md
    echo share/doc/vexo/copyright
    echo share/doc/vexo/changelog.gz
    echo share/doc/vexo/docs/downloader.png
    echo share/doc/vexo/docs/uploader.png
}

# Width and height of a PNG, from its IHDR chunk.
png_size() {
    local w h
    w=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    h=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    echo "${w}x${h}"
}

check_tree() {
    local prefix=$1 with_vexoprog=$2 man_suffix=$3

    # Exactly the files we ship: a missing one and a stray one are both faults.
    local want have
    want=$(expected_files "$with_vexoprog" "$man_suffix" | sort)
    have=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
    if [ "$want" != "$have" ]; then
        fail "installed files differ from the list (< missing, > not expected):"
        diff <(echo "$want") <(echo "$have") | grep '^[<>]' >&2
    fi

    local p
    for p in vexo-downloader vexo-uploader vexo-boardsim; do
        [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
    done

    # Every program answers --help without a display and names its options.
    local out
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/vexo-boardsim" --help) ||
        fail "vexo-boardsim --help exited $?"
    grep -q -- '--generation' <<<"$out" || fail "vexo-boardsim --help lacks --generation"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/vexo-downloader" --help) ||
        fail "vexo-downloader --help exited $?"
    grep -q -- '--port' <<<"$out" || fail "vexo-downloader --help lacks --port"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/vexo-uploader" --help) ||
        fail "vexo-uploader --help exited $?"
    grep -q -- '--com1' <<<"$out" || fail "vexo-uploader --help lacks --com1"

    # Desktop entries: valid, starting the installed program by name with its own icon.
    local entry
    for p in vexo-downloader vexo-uploader; do
        entry=$prefix/share/applications/$p.desktop
        [ -f "$entry" ] || continue
        desktop-file-validate "$entry" >&2 || fail "$p.desktop is not valid"
        grep -qx "Exec=$p" "$entry" || fail "$p.desktop does not run $p"
        grep -qx "Icon=$p" "$entry" || fail "$p.desktop does not show the $p icon"
        [ -x "$prefix/bin/$p" ] || fail "$p.desktop runs $p, which is not in bin/"
    done

    # Icons: each PNG is a PNG of the size its folder names.
    local png size
    while IFS= read -r png; do
        size=${png#"$prefix"/share/icons/hicolor/}
        size=${size%%/*}
        [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
            fail "$png is not a PNG"
        [ "$(png_size "$png")" = "$size" ] || fail "$png is $(png_size "$png"), not $size"
    done < <(find "$prefix/share/icons" -name '*.png')
    local svg
    for svg in "$prefix"/share/icons/hicolor/scalable/apps/*.svg; do
        grep -q '<svg' "$svg" || fail "$svg is not an SVG"
    done

    # Man pages: they render without warnings and carry the version.
    local page text
    for page in "$prefix"/share/man/man1/*; do
        case "$page" in
            *.gz) text=$(gzip -dc "$page") ;;
            *) text=$(cat "$page") ;;
        esac
        grep -q "@VERSION@" <<<"$text" && fail "$page: version not filled in"
        case "${page##*/}" in
            vexoprog.1*) ;;  # cli/ writes its own header
            *) grep -q "\"vexo $VEXO_VERSION\"" <<<"$text" || fail "$page does not carry version $VEXO_VERSION" ;;
        esac
        local warnings
        warnings=$(groff -man -Tutf8 -ww -z <<<"$text" 2>&1)
        [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
    done

    # Each page describes every option its program's --help lists.
    local option options
    for p in vexo-downloader vexo-uploader vexoprog; do
        page=$prefix/share/man/man1/$p.1$man_suffix
        [ -f "$page" ] || continue
        case "$page" in
            *.gz) text=$(gzip -dc "$page") ;;
            *) text=$(cat "$page") ;;
        esac
        text=$(sed 's/\\-/-/g' <<<"$text")
        options=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$p" --help |
            grep -oE '^  (-[a-zA-Z?], )*--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+$')
        [ -n "$options" ] || fail "$p --help lists no option"
        for option in $options; do
            grep -qE -- "$option([^a-z0-9-]|\$)" <<<"$text" || fail "$p.1 lacks $option, which --help lists"
        done
    done

    # vexoprog's bash completion offers every option --help lists, and the commands.
    local completion=$prefix/share/bash-completion/completions/vexoprog offered
    if [ -f "$completion" ]; then
        offered=$(bash -c '. "$1"; COMP_WORDS=(vexoprog --); COMP_CWORD=1; _vexoprog
            printf "%s\n" "${COMPREPLY[@]}"; COMP_WORDS=(vexoprog ""); _vexoprog
            printf "%s\n" "${COMPREPLY[@]}"' - "$completion") || fail "the completion fails in bash"
        options=$("$prefix/bin/vexoprog" --help | grep -oE '^  --[a-z0-9-]+' | sed 's/^  //')
        for option in $options detect write read verify erase; do
            grep -qx -- "$option" <<<"$offered" || fail "bash completion does not offer $option"
        done
    fi

    # The licence as Debian's machine-readable copyright file, with LICENSE's text.
    local copyright=$prefix/share/doc/vexo/copyright license
    license=$(dirname "${BASH_SOURCE[0]}")/../../LICENSE
    if [ -f "$copyright" ]; then
        head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
            fail "copyright is not in the machine-readable format"
        grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$license")" "$copyright" ||
            fail "copyright does not name LICENSE's holder"
        diff <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
            <(sed -n '/^Permission is hereby granted/,$p' "$license") >&2 ||
            fail "copyright's licence text differs from LICENSE"
    fi

    # The changelog: Debian's format, newest entry the version installed.
    # (A warning from dpkg-parsechangelog comes before the version, and fails it too.)
    local changelog=$prefix/share/doc/vexo/changelog.gz parsed
    if [ -f "$changelog" ]; then
        parsed=$(gzip -dc "$changelog" | dpkg-parsechangelog -l- -S Version 2>&1)
        [ "$parsed" = "$VEXO_VERSION" ] || fail "changelog: newest entry '$parsed', not $VEXO_VERSION"
    fi
}
