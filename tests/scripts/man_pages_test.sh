#!/usr/bin/env bash
# Every option a program takes has its entry in the program's manual page, and every option an
# entry names is one the program takes. The options come from the programs themselves: each one's
# --help, and each subcommand's (found in the help's list of subcommands), so that an option added
# later is checked without this script knowing it.
#
#   man_pages_test.sh MAN_FOLDER PROGRAM...
#
# MAN_FOLDER holds NAME.1 for each PROGRAM's file name.
set -euo pipefail

man_folder=$1
shift
failed=0

# The options of the help text on stdin: the first column of the "Options:" lines, comma-separated
# names such as "-h,--help" or "-y,--yes", each name up to its value or its end.
options_of_help() {
    awk '
        /^[A-Za-z][A-Za-z ]*:[ \t]*$/ { section = tolower($0); next }
        /^[ \t]*$/ { section = "" }
        section ~ /^options:/ && /^[ \t]+-/ {
            n = split($1, names, ",")
            for (i = 1; i <= n; ++i) {
                name = names[i]
                sub(/[^A-Za-z0-9-].*$/, "", name)
                if (name ~ /^-/) print name
            }
        }'
}

# The subcommands the help text on stdin lists.
subcommands_of_help() {
    awk '
        /^[A-Za-z][A-Za-z ]*:[ \t]*$/ { section = tolower($0); next }
        /^[ \t]*$/ { section = "" }
        section ~ /^subcommands:/ && /^[ \t]+[a-z]/ { print $1 }'
}

# Every option of program and its subcommands, one a line. words: the subcommand's path.
options_of_program() {
    local program=$1
    shift
    local help
    if ! help=$("$program" "$@" --help </dev/null 2>&1); then
        echo "$(basename "$program") $* --help failed:" >&2
        echo "$help" >&2
        return 1
    fi
    options_of_help <<<"$help"
    local sub
    for sub in $(subcommands_of_help <<<"$help"); do
        options_of_program "$program" "$@" "$sub" || return 1
    done
}

# The options named in the entries (the lines after .TP) of the manual page, one a line.
options_of_page() {
    awk '/^\.TP/ { getline; print }' "$1" |
        sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' |
        grep -oE '(^|[^A-Za-z0-9-])-{1,2}[A-Za-z][A-Za-z0-9-]*' |
        sed -E 's/^[^-]//' || true
}

for program in "$@"; do
    name=$(basename "$program")
    page="$man_folder/$name.1"
    if [[ ! -f $page ]]; then
        echo "$name: no manual page $page" >&2
        failed=1
        continue
    fi
    if ! taken=$(options_of_program "$program" | sort -u); then
        failed=1
        continue
    fi
    if [[ -z $taken ]]; then
        echo "$name: no options found in its --help" >&2
        failed=1
        continue
    fi
    documented=$(options_of_page "$page" | sort -u)
    missing=$(comm -23 <(echo "$taken") <(echo "$documented"))
    stale=$(comm -13 <(echo "$taken") <(echo "$documented"))
    if [[ -n $missing ]]; then
        echo "$name: options without an entry in $(basename "$page"): ${missing//$'\n'/ }" >&2
        failed=1
    fi
    if [[ -n $stale ]]; then
        echo "$name: entries in $(basename "$page") for options it does not take: ${stale//$'\n'/ }" >&2
        failed=1
    fi
    [[ -z $missing && -z $stale ]] && echo "$name: $(wc -l <<<"$taken") options, each with its entry"
done
exit "$failed"
