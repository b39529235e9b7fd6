#!/usr/bin/env bash
# Installs from Debian's packages what is missing for one use of Vantrel:
#   run   building and running the program (scripts/deps/run.txt)
#   test  that, and the tests and benchmarks besides (scripts/deps/test.txt as well); the web
#         servers of scripts/deps/unpack.txt, which would bring a system service if installed,
#         are unpacked instead into the servers folder, one folder per package
#         (.servers/nginx/usr/sbin/nginx; VANTREL_SERVERS_DIR names another folder)
# With --list it prints the packages of that use, one a line (those it installs, then those it
# unpacks), and changes nothing.
# Nothing else on the system changes: the installed packages bring no service, and an unpacked
# server is a folder of files that nothing starts. A server's folder is either whole or absent:
# it is unpacked beside it and renamed into place, with the package's version in its .version.
# Runs at once wait for each other (a lock on .lock in the servers folder); an interrupted or
# failed run leaves no temporary folder behind.
# Usage: scripts/install-deps.sh run|test [--list]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
servers="${VANTREL_SERVERS_DIR:-$(dirname "$here")/.servers}"

usage() {
    echo "Usage: $0 run|test [--list]" >&2
    exit 2
}
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    usage
fi
case "$1" in
run) lists=(run) unpackLists=() ;;
test) lists=(run test) unpackLists=(unpack) ;;
*) usage ;;
esac
listOnly=false
if [ "$#" -eq 2 ]; then
    [ "$2" = "--list" ] || usage
    listOnly=true
fi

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
mapfile -t packages < <(packagesOf "${lists[@]}")
mapfile -t unpacked < <(packagesOf "${unpackLists[@]}")

if $listOnly; then
    printf '%s\n' "${packages[@]}" "${unpacked[@]}"
    exit 0
fi

asRoot=()
download=(apt-get download -qq)
if [ "$(id -u)" -ne 0 ]; then
    asRoot=(sudo)
else
    # Root downloads as itself into the private temporary folder (not as _apt, which cannot
    # write there).
    download+=(-o APT::Sandbox::User=root)
fi

# Every long step runs as a child that the script waits for, so that a signal reaches the
# script at once; the script then ends the child, waits for it and exits, and the exit trap
# removes the temporary folders.
child=""
temporaries=()
removeTemporaries() {
    local t
    for t in "${temporaries[@]}"; do
        rm -rf -- "$t"
    done
}
interrupted() {
    if [ -n "$child" ]; then
        kill -TERM "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    exit "$1"
}
trap removeTemporaries EXIT
trap 'interrupted 129' HUP
trap 'interrupted 130' INT
trap 'interrupted 143' TERM

# Runs a command as the waited-for child, with the script's standard input and without the
# lock's descriptor (a process that outlives the script does not hold the lock).
lock=""
run() {
    local status=0
    if [ -n "$lock" ]; then
        "$@" <&0 {lock}>&- &
    else
        "$@" <&0 &
    fi
    child=$!
    wait "$child" || status=$?
    child=""
    return "$status"
}

mkdir -p "$servers"
exec {lockFd}>"$servers/.lock"
if ! flock -n "$lockFd"; then
    echo "Waiting for another run of $0 ..." >&2
    run flock "$lockFd"
fi
lock=$lockFd

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

updated=false
update() {
    if ! $updated; then
        run "${asRoot[@]}" apt-get update -qq
        updated=true
    fi
}

# sudo resets the environment: DEBIAN_FRONTEND reaches apt-get only through env.
install() {
    update
    echo "Installing: $*"
    run "${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "$@"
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

# The version that apt-get would fetch of a package, or nothing.
candidate() {
    local record
    record=$(apt-cache show --no-all-versions "$1" 2>/dev/null) || true
    awk '/^Version: /{print $2; exit}' <<<"$record"
}

# The shared-library packages (libNAME<version>, zlib1g) among a .deb's dependencies: an
# unpacked program needs them on the machine. Other dependencies (nginx-common with its
# service, iproute2) are left out; for a choice the first is taken.
librariesOf() {
    local field
    for field in Pre-Depends Depends; do
        dpkg-deb -f "$1" "$field" | tr ',' '\n' |
            sed -e 's/|.*//' -e 's/(.*)//' -e 's/:[a-z0-9]*//' -e 's/[[:space:]]//g'
    done | grep -xE 'lib[a-z0-9+.-]*[0-9][a-z0-9+.]*|zlib1g' || true
}

unpack() {
    local package=$1 version folder="$servers/$1" temporary deb needed
    version=$(candidate "$package")
    if [ -z "$version" ]; then
        update
        version=$(candidate "$package")
    fi
    if [ -z "$version" ]; then
        echo "$0: Debian has no package $package to unpack" >&2
        exit 1
    fi
    if [ -f "$folder/.version" ] && [ "$(cat "$folder/.version")" = "$version" ]; then
        return 0
    fi
    echo "Unpacking: $package $version into $folder"
    temporary=$(mktemp -d "$servers/.unpack-$package.XXXXXX")
    temporaries+=("$temporary")
    if ! run env -C "$temporary" "${download[@]}" "$package=$version" && ! $updated; then
        # The lists may name a version that the archive no longer holds.
        update
        version=$(candidate "$package")
        run env -C "$temporary" "${download[@]}" "$package=$version"
    fi
    deb=("$temporary"/*.deb)
    if [ ! -f "${deb[0]}" ]; then
        echo "$0: apt-get download $package=$version left no .deb" >&2
        exit 1
    fi
    run dpkg-deb -x "${deb[0]}" "$temporary/tree"
    mapfile -t needed < <(librariesOf "${deb[0]}")
    installMissing "${needed[@]}"
    printf '%s\n' "$version" >"$temporary/tree/.version"
    # An older folder goes into the temporary one, which is removed with it.
    if [ -e "$folder" ]; then
        mv -T "$folder" "$temporary/old"
    fi
    mv -T "$temporary/tree" "$folder"
    rm -rf -- "$temporary"
}

installMissing "${packages[@]}"
for p in "${unpacked[@]}"; do
    unpack "$p"
done
