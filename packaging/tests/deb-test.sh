#!/usr/bin/env bash
# `cpack -G DEB`: the package's control fields, and its files unpacked with dpkg -x.
#   deb-test.sh BUILD_DIR SCRATCH WITH_VEXOPROG MAN_SUFFIX
set -euo pipefail
build=$1 scratch=$2
. "$(dirname "$0")/check-tree.sh"
rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    exit 1
}
debs=("$scratch"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    echo "FAIL: expected one .deb in $scratch, found: ${debs[*]}" >&2
    exit 1
}
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vexo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$VEXO_VERSION" ] || fail "Version is '$(field Version)', not $VEXO_VERSION"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

# Depends: the Qt runtime libraries and the platform plugins, never a -dev package.
depends=$(field Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g' | grep -v '^$')
for p in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libc6; do
    grep -qx "$p" <<<"$names" || fail "Depends lacks $p"
done
grep -- '-dev$' <<<"$names" && fail "Depends names a -dev package"

# The files belong to root, as dpkg will install them.
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files owned by: $owners"

# Debian's own checks: an error fails, warnings are shown.
if command -v lintian >/dev/null; then
    lintian --fail-on error --display-info "$deb" >&2 || fail "lintian reports errors (E: above)"
else
    fail "lintian is not installed (scripts/setup-deps test installs it)"
fi

root=$scratch/root
dpkg -x "$deb" "$root"
check_tree "$root/usr" "$3" "$4"

# The package carries stripped programs: no debugging sections.
for p in "$root"/usr/bin/*; do
    if readelf -S "$p" | grep -q '\.debug_info'; then fail "${p##*/} is not stripped"; fi
done

[ "$failures" -eq 0 ] || exit 1
rm -rf "$scratch"
echo "deb: $(basename "$deb") has every file"
