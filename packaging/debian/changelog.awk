# Writes the Debian changelog of the package from CHANGELOG.md, at build time, so that the
# project keeps one changelog:
#   awk -v package=vexo -v version=4.1.0 -v maintainer='Name <mail>' [-v output=FILE] \
#       -f changelog.awk CHANGELOG.md
# writes to FILE, or to standard output without it.
#
# CHANGELOG.md: a "## Unreleased" section (left out: it is in no package yet) and one
# "## VERSION - YYYY-MM-DD" section per release, newest first, whose first one must be the
# version being packaged. In a section, "### Group" headings, "- " items whose further lines
# are indented, and plain paragraphs; `code` and **bold** marks are dropped. Each release
# becomes one entry: groups as "  * Group:" with their items as "    - ...", items outside a
# group as "  * ...", wrapped at 78 columns, the date as the trailer's.
BEGIN {
    width = 78
    releases = 0
    skipping = 1  # before the first release section
    text = ""
}

function emit(line) {
    if (output != "") print line > output
    else print line
}

function fail(message) {
    printf "changelog.awk: %s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
    failed = 1
    exit 1
}

# Day of the week, 0 = Sunday (Sakamoto's method on the Gregorian calendar).
function weekday(y, m, d,    t) {
    split("0 3 2 5 0 3 5 1 4 6 2 4", t, " ")
    if (m < 3) y -= 1
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + t[m] + d) % 7
}

function rfc2822(date,    p, days, months) {
    split(date, p, "-")
    split("Sun Mon Tue Wed Thu Fri Sat", days, " ")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", months, " ")
    if (p[2] + 0 < 1 || p[2] + 0 > 12 || p[3] + 0 < 1 || p[3] + 0 > 31) fail("no such date " date)
    return sprintf("%s, %02d %s %04d 00:00:00 +0000", days[weekday(p[1] + 0, p[2] + 0, p[3] + 0) + 1],
                   p[3] + 0, months[p[2] + 0], p[1] + 0)
}

# Prints text in lines of at most `width` columns: the first after `first`, the others after
# `rest` (the same width as `first`).
function wrap(text, first, rest,    words, n, i, line) {
    n = split(text, words, /[ \t]+/)
    line = first
    for (i = 1; i <= n; i++) {
        if (words[i] == "") continue
        if (line != first && line != rest && length(line) + 1 + length(words[i]) > width) {
            emit(line)
            line = rest
        }
        line = (line == first || line == rest) ? line words[i] : line " " words[i]
    }
    if (line != first && line != rest) emit(line)
}

function flush() {
    if (text == "") return
    gsub(/`|\*\*/, "", text)
    if (group != "") wrap(text, "    - ", "      ")
    else wrap(text, "  * ", "    ")
    text = ""
}

function close_release() {
    flush()
    if (!skipping) emit("\n -- " maintainer "  " trailer)
}

/^## / {
    close_release()
    heading = substr($0, 4)
    sub(/[ \t]+$/, "", heading)
    if (heading == "Unreleased") {
        if (releases > 0) fail("Unreleased below a release")
        skipping = 1
        next
    }
    if (heading !~ /^[0-9]+(\.[0-9]+)* - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)
        fail("a release heading reads \"## VERSION - YYYY-MM-DD\", not \"" $0 "\"")
    split(heading, h, " - ")
    if (releases == 0 && h[1] != version) fail("the newest release is " h[1] ", not " version)
    if (releases > 0) emit("")
    releases++
    skipping = 0
    group = ""
    trailer = rfc2822(h[2])
    emit(package " (" h[1] ") unstable; urgency=medium\n")
    next
}

skipping { next }

/^### / {
    flush()
    group = substr($0, 5)
    sub(/[ \t]+$/, "", group)
    emit("  * " group ":")
    next
}

/^[-*] / {
    flush()
    text = substr($0, 3)
    next
}

/^[ \t]*$/ {
    flush()
    next
}

/^[ \t]/ {
    if (text == "") fail("an indented line outside an item")
    text = text " " $0
    next
}

{
    # A plain paragraph is an item of its own; a line after an item's continues it.
    text = (text == "") ? $0 : text " " $0
}

END {
    if (failed) exit 1
    close_release()
    if (releases == 0) {
        printf "changelog.awk: %s: no release section for %s\n", FILENAME, version > "/dev/stderr"
        exit 1
    }
}
