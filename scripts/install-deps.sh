#!/usr/bin/env bash
# Installs from Debian's packages what is missing for one use of Vantrel:
#   run         building and running the program (scripts/deps/run.txt)
#   test        that, and the tests and benchmarks besides (scripts/deps/test.txt as well); the
#               servers of scripts/deps/unpack.txt, which would bring a system service if
#               installed, are unpacked instead into the servers folder, one folder per package
#               (.servers/nginx/usr/sbin/nginx; VANTREL_SERVERS_DIR names another folder), and the
#               shared libraries that they need are installed
#   screenshot  building the program and taking the picture of its window
#               (scripts/deps/run.txt and scripts/deps/screenshot.txt)
# With --list it prints the packages of that use, one a line: those it installs (for test the
# servers' libraries after the lists' packages, as Debian's package lists name them), then those
# it unpacks; it changes nothing.
# Nothing else on the system changes: the installed packages bring no service, and an unpacked
# server is a folder of files that nothing starts. The run mode reads nothing but the lists and
# writes nothing into the checkout. A server's name in the servers folder is a symbolic link to a
# folder of one unpack (.nginx@VERSION.XXXXXX), which holds the package's version in .version and
# a list of its files with their checksums in .manifest; a new unpack is made beside it and the
# link replaced by rename(2), so that the name leads to a whole folder at every moment. A folder
# at the package's version whose files match its list is kept; any other is unpacked again.
# Runs that unpack wait for each other (a lock on the servers folder itself); a run clears what
# an interrupted, failed or killed one left there, and only that: each folder that a run makes
# there holds the marker file .made-by-install-deps. Run as root in a checkout of another user,
# it writes into the servers folder as that user, so that the owner's later runs can replace it
# all. apt-get waits for dpkg's lock and the package lists' lock, at most five minutes.
# Usage: scripts/install-deps.sh run|test|screenshot [--list]
set -euo pipefail

# The file in each folder that a run makes in the servers folder; the clean-up of leftovers
# removes nothing that lacks it.
readonly marker=.made-by-install-deps
# The state of a run, which main sets up and the functions share: here (scripts/), servers (the
# servers folder), packages (to install), unpacked (the servers), libraries and versionOf (of
# the servers), todo (the servers to unpack), updated (whether apt-get update ran), asRoot,
# asOwner and download (how to run apt-get, and the writes into the servers folder), child (the
# waited-for child), lock (the servers folder's lock, while held) and aptErrors (a temporary
# file).

usage() {
    echo "Usage: $0 run|test|screenshot [--list]" >&2
    exit 2
}

# --- the lists ----------------------------------------------------------------------------

# The packages of the lists named by the arguments, one a line.
packagesOf() {
    local list line words
    for list in "$@"; do
        while read -r line; do
            read -ra words <<<"${line%%#*}"
            if [ "${#words[@]}" -gt 0 ]; then
                printf '%s\n' "${words[@]}"
            fi
        done <"$here/deps/$list.txt"
    done
}

# The shared-library packages (libNAME<version>, zlib1g) among the dependencies of a package's
# record on standard input (apt-cache show, or the fields of a .deb): an unpacked program needs
# them on the machine. Other dependencies (nginx-common with its service, iproute2) are left out;
# for a choice the first is taken.
librariesIn() {
    awk '/^$/ { exit }
         /^[^ \t]/ { deps = /^(Pre-)?Depends:/; if (deps) sub(/^[^:]*:/, "") }
         deps { print }' |
        tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:[a-z0-9]*//' -e 's/[[:space:]]//g' |
        grep -xE 'lib[a-z0-9+.-]*[0-9][a-z0-9+.]*|zlib1g' || true
}

# The record of the version that apt-get would fetch of a package, or nothing.
recordOf() {
    apt-cache show --no-all-versions "$1" 2>/dev/null || true
}

# The version in a package's record on standard input.
versionIn() {
    awk '/^$/ { exit } /^Version: / { print $2; exit }'
}

# For each server to unpack, its version in versionOf and its libraries in `libraries` (each
# once, in the order of the lists), from Debian's package lists. With "update", package lists
# that lack a server are updated once; without, or when they still lack it, it fails.
findServers() {
    local p record version library seen=" "
    declare -gA versionOf=()
    libraries=()
    for p in "${unpacked[@]}"; do
        record=$(recordOf "$p")
        version=$(versionIn <<<"$record")
        if [ -z "$version" ] && [ "${1:-}" = update ]; then
            update
            record=$(recordOf "$p")
            version=$(versionIn <<<"$record")
        fi
        if [ -z "$version" ]; then
            echo "$0: Debian's package lists know no package $p to unpack" >&2
            return 1
        fi
        versionOf[$p]=$version
        while read -r library; do
            if [ -n "$library" ] && [[ $seen != *" $library "* ]]; then
                libraries+=("$library")
                seen+="$library "
            fi
        done < <(librariesIn <<<"$record")
    done
}

# --- child processes and signals ----------------------------------------------------------

# Every long step runs as a child that the script waits for, so that a signal reaches the script
# at once; the script then ends the child, waits for it and exits, and the exit trap clears what
# the run left in the servers folder.
atExit() {
    if [ -n "$lock" ]; then
        clearLeftovers
    fi
    if [ -n "$aptErrors" ]; then
        rm -f -- "$aptErrors"
    fi
}

interrupted() {
    if [ -n "$child" ]; then
        kill -TERM "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    exit "$1"
}

# Runs a command as the waited-for child, with the script's standard input and without the
# lock's descriptor (a process that outlives the script does not hold the lock).
asChild() {
    local status=0
    if [ -n "$lock" ]; then
        "$@" <&0 {lock}<&- &
    else
        "$@" <&0 &
    fi
    child=$!
    wait "$child" || status=$?
    child=""
    return "$status"
}

# --- installing ---------------------------------------------------------------------------

# apt-get as root, non-interactively (sudo resets the environment: the variables reach apt-get
# only through env), in English, whose messages are read here. While another package manager
# holds dpkg's lock or that of the package lists (unattended upgrades, right after a desktop's
# first start), it says so and tries again every few seconds, at most five minutes.
aptGet() {
    local status started=$SECONDS waiting=false busy
    if [ -z "$aptErrors" ]; then
        aptErrors=$(mktemp "${TMPDIR:-/tmp}/vantrel-apt-errors.XXXXXX")
    fi
    while true; do
        status=0
        asChild "${asRoot[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" \
            2>"$aptErrors" || status=$?
        busy=$(grep -m1 '^E: Could not get lock' "$aptErrors" || true)
        if [ "$status" -eq 0 ] || [ -z "$busy" ] || [ $((SECONDS - started)) -ge 300 ]; then
            cat -- "$aptErrors" >&2
            return "$status"
        fi
        if ! $waiting; then
            echo "Waiting for another package manager to finish, at most 5 minutes" \
                "(${busy#E: })" >&2
            waiting=true
        fi
        asChild sleep 3
    done
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

update() {
    if ! $updated; then
        aptGet update -qq
        updated=true
    fi
}

install() {
    update
    echo "Installing: $*"
    aptGet install -y -qq --no-install-recommends "$@"
}

# Installs those of the packages given that are not installed yet, if any.
installMissing() {
    local missing=() p
    for p in "$@"; do
        if ! installed "$p"; then
            missing+=("$p")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        install "${missing[@]}"
    fi
}

# --- the servers folder -------------------------------------------------------------------

# What a server's folder holds, one line an entry: kind, mode, path and a link's target, then the
# checksum of each file; everything but .manifest, where this is kept, and the marker.
describe() {
    (
        cd "$1"
        find . -mindepth 1 ! -path ./.manifest ! -path "./$marker" -printf '%y %m %p %l\n' |
            LC_ALL=C sort
        find . -type f ! -path ./.manifest ! -path "./$marker" -print0 | LC_ALL=C sort -z |
            xargs -0r sha256sum
    )
}

# Whether the server PACKAGE is there at VERSION with its files as they were unpacked (cmp stops
# at the first difference, and the checksums' pipe breaks quietly).
current() {
    local folder="$servers/$1"
    [ -f "$folder/.version" ] && [ "$(cat -- "$folder/.version")" = "$2" ] &&
        [ -f "$folder/.manifest" ] && describe "$folder" 2>/dev/null | cmp -s - "$folder/.manifest"
}

# The servers that are to be unpacked, in todo.
findStale() {
    local p
    todo=()
    for p in "${unpacked[@]}"; do
        if ! current "$p" "${versionOf[$p]}"; then
            todo+=("$p")
        fi
    done
}

# The folders of one unpack that a server's name leads to, one a line.
referenced() {
    local entry
    for entry in "$servers"/*; do
        if [ -L "$entry" ]; then
            readlink -- "$entry"
        fi
    done
}

# Whether ENTRY is a folder that a run made (it holds the marker).
made() {
    [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$1/$marker" ] && [ ! -L "$1/$marker" ]
}

# What runs that are over left in the servers folder, of the folders that runs make: their
# temporary folders (.unpack-PACKAGE.XXXXXX), in which a folder of the former layout (a plain
# folder at the server's name) may wait for a link to replace it, and goes back to its name when
# that is still free; and unpacked folders that no name leads to. A temporary folder that a run
# made but had not marked yet is empty, and goes if it still is. Anything else there stays.
# Called only with the lock, which every run holds while it unpacks.
clearLeftovers() {
    local entry package names
    for entry in "$servers"/.unpack-*.*; do
        package=${entry##*/.unpack-}
        package=${package%.*}
        if ! made "$entry"; then
            if [[ " ${unpacked[*]} " == *" $package "* ]] && [ -d "$entry" ] && [ ! -L "$entry" ]
            then
                rmdir -- "$entry" 2>/dev/null || true
            fi
            continue
        fi
        if [ -d "$entry/former" ] && [ ! -e "$servers/$package" ] && [ ! -L "$servers/$package" ]
        then
            mv -T -- "$entry/former" "$servers/$package"
        fi
        rm -rf -- "$entry"
    done
    mapfile -t names < <(referenced)
    for entry in "$servers"/.*@*; do
        if made "$entry" && ! printf '%s\n' "${names[@]}" | grep -qxF -- "${entry##*/}"; then
            rm -rf -- "$entry"
        fi
    done
}

# Run as root where the folder that holds the servers folder belongs to another user who can
# write there (sudo in a user's checkout), everything in the servers folder is made as that user:
# asOwner runs a command so. How apt-get downloads, in download.
chooseOwner() {
    local parent owner
    parent=$(dirname "$servers")
    while [ ! -d "$parent" ]; do
        parent=$(dirname "$parent")
    done
    asOwner=()
    download=(apt-get download -qq)
    if [ "$(id -u)" -ne 0 ]; then
        return 0
    fi
    owner=$(stat -c '%u:%g' -- "$parent")
    if [ "${owner%:*}" -ne 0 ]; then
        asOwner=(setpriv --reuid="${owner%:*}" --regid="${owner#*:}" --clear-groups --)
        if ! "${asOwner[@]}" test -w "$parent" -a -x "$parent"; then
            asOwner=()
        elif [ -d "$servers" ] && [ ! -L "$servers" ] &&
            [ "$(stat -c '%u:%g' -- "$servers")" != "$owner" ]; then
            chown -- "$owner" "$servers"
        fi
    fi
    if [ "${#asOwner[@]}" -eq 0 ]; then
        # Root downloads as itself into the temporary folder (not as _apt, which cannot write
        # there).
        download+=(-o APT::Sandbox::User=root)
    fi
}

# Unpacks PACKAGE at VERSION into a new folder and leads the server's name to it.
unpack() {
    local package=$1 version=$2 name="$servers/$1" temporary deb needed folder previous
    if [ -f "$name/.version" ] && [ "$(cat -- "$name/.version")" = "$version" ]; then
        echo "Unpacking again: $package $version, as the files in $name are not those unpacked"
    else
        echo "Unpacking: $package $version into $name"
    fi
    temporary=$("${asOwner[@]}" mktemp -d "$servers/.unpack-$package.XXXXXX")
    "${asOwner[@]}" touch -- "$temporary/$marker"
    if ! asChild "${asOwner[@]}" env -C "$temporary" "${download[@]}" "$package=$version" &&
        ! $updated; then
        # The lists may name a version that the archive no longer holds.
        update
        version=$(recordOf "$package" | versionIn)
        asChild "${asOwner[@]}" env -C "$temporary" "${download[@]}" "$package=$version"
    fi
    deb=("$temporary"/*.deb)
    if [ ! -f "${deb[0]}" ]; then
        echo "$0: apt-get download $package=$version left no .deb" >&2
        exit 1
    fi
    asChild "${asOwner[@]}" dpkg-deb -x "${deb[0]}" "$temporary/tree"
    # (the package lists named these already, unless they named another version)
    mapfile -t needed < <(dpkg-deb -f "${deb[0]}" Package Pre-Depends Depends | librariesIn)
    installMissing "${needed[@]}"
    printf '%s\n' "$version" | "${asOwner[@]}" tee "$temporary/tree/.version" >/dev/null
    describe "$temporary/tree" | "${asOwner[@]}" tee "$temporary/tree/.manifest" >/dev/null
    "${asOwner[@]}" touch -- "$temporary/tree/$marker"
    # The folder that the name led to goes with the leftovers once the name leads to the new one;
    # one unpacked before folders were marked gets its marker now.
    previous=$(readlink -- "$name" 2>/dev/null || true)
    if [[ $previous == ".$package@"* && $previous != */* ]] && [ -d "$servers/$previous" ] &&
        [ ! -L "$servers/$previous" ]; then
        "${asOwner[@]}" touch -- "$servers/$previous/$marker" 2>/dev/null || true
    fi
    # The new folder goes beside the old one, then a new link replaces the old link in one
    # rename; a folder of the former layout, which no rename can replace by a link, is set
    # aside into the temporary folder just before (clearLeftovers puts it back if the run ends
    # in between).
    folder=".$package@$version.${temporary##*.}"
    "${asOwner[@]}" mv -T -- "$temporary/tree" "$servers/$folder"
    "${asOwner[@]}" ln -s -- "$folder" "$temporary/link"
    if [ -e "$name" ] && [ ! -L "$name" ]; then
        mv -T -- "$name" "$temporary/former"
    fi
    "${asOwner[@]}" mv -T -- "$temporary/link" "$name"
    clearLeftovers
}

# The servers that are not current, unpacked with the lock on the servers folder, which the run
# takes only then and holds for the installs as well, so that runs at once install each package
# once; it looks again with the lock, which another run may have held meanwhile.
unpackStale() {
    local p
    if ! "${asOwner[@]}" mkdir -p -- "$servers" 2>/dev/null || ! "${asOwner[@]}" test -w "$servers"
    then
        echo "$0: cannot write into the servers folder $servers (VANTREL_SERVERS_DIR names another)" >&2
        exit 1
    fi
    exec {lockFd}<"$servers"
    if ! flock -n "$lockFd"; then
        echo "Waiting for another run of $0 ..." >&2
        asChild flock "$lockFd"
    fi
    lock=$lockFd
    clearLeftovers
    installMissing "${packages[@]}"
    installMissing "${libraries[@]}"
    findStale
    for p in "${todo[@]}"; do
        # (once, should a list name it twice)
        if ! current "$p" "${versionOf[$p]}"; then
            unpack "$p" "${versionOf[$p]}"
        fi
    done
}

main() {
    local lists unpackLists listOnly=false
    if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
        usage
    fi
    case "$1" in
    run) lists=(run) unpackLists=() ;;
    test) lists=(run test) unpackLists=(unpack) ;;
    screenshot) lists=(run screenshot) unpackLists=() ;;
    *) usage ;;
    esac
    if [ "$#" -eq 2 ]; then
        [ "$2" = "--list" ] || usage
        listOnly=true
    fi

    here="$(cd "$(dirname "$0")" && pwd)"
    servers="${VANTREL_SERVERS_DIR:-$(dirname "$here")/.servers}"
    mapfile -t packages < <(packagesOf "${lists[@]}")
    mapfile -t unpacked < <(packagesOf "${unpackLists[@]}")
    libraries=()
    updated=false

    if $listOnly; then
        if [ "${#unpacked[@]}" -gt 0 ]; then
            findServers
        fi
        printf '%s\n' "${packages[@]}" "${libraries[@]}" "${unpacked[@]}"
        exit 0
    fi

    asRoot=()
    if [ "$(id -u)" -ne 0 ]; then
        asRoot=(sudo)
    fi
    child=""
    lock=""
    aptErrors=""
    trap atExit EXIT
    trap 'interrupted 129' HUP
    trap 'interrupted 130' INT
    trap 'interrupted 143' TERM

    if [ "${#unpacked[@]}" -eq 0 ]; then
        installMissing "${packages[@]}"
        exit 0
    fi
    chooseOwner
    findServers update
    findStale
    if [ "${#todo[@]}" -eq 0 ]; then
        installMissing "${packages[@]}"
        installMissing "${libraries[@]}"
        exit 0
    fi
    unpackStale
}

main "$@"
