#!/usr/bin/env bash
# Checks scripts/install-deps.sh against recorders: apt-get, apt-cache, dpkg-query, dpkg-deb,
# sudo, id, mv and the service tools are replaced on PATH by scripts of this test, which log every
# call (with the environment that reaches them) and can hang, fail or find a lock busy on
# request; the .deb files that the fake apt-get downloads are small ones made with the real
# dpkg-deb --build, and the fake apt-cache answers with their fields. It runs in a private mount
# namespace in which /etc and /usr/sbin are overlays whose written files land in a temporary
# folder, and the repository's .servers is hidden under an empty tmpfs; the servers folder is a
# temporary one (VANTREL_SERVERS_DIR), or that of a copy of the script in a temporary checkout.
# The scenarios (the scenario_ functions below): a run interrupted while a tool hangs, between
# two renames, or killed; two runs at once; runs in which apt-get fails; a run as a normal user
# through sudo; damaged server folders; another package manager holding its lock; a read-only
# checkout; a run as root in a user's checkout followed by the user's runs; a symbolic link
# planted in the servers folder; foreign folders in a shared servers folder; --list. Each run of
# this script has a namespace and a temporary folder of its own, so that runs for different
# scenarios can go side by side. Exits 77 (skipped) where no namespace or overlay can be made.
#   install_deps_test.sh SOURCE_DIR [SCENARIO]     (every scenario, one after the other, without)
# shellcheck disable=SC2015 # "check && check || fail": fail is meant to run when either fails
set -euo pipefail
# The environment of the machine's own sudo or shell must not set what the runs are checked for.
unset DEBIAN_FRONTEND SUDO_USER
src=$(cd "$1" && pwd)
group=${2:-}
script="$src/scripts/install-deps.sh"

if [ -z "${VANTREL_SETUP_TEST_NAMESPACE:-}" ]; then
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "SKIP: no private mount namespace here (unshare -m is refused)"
        exit 77
    fi
    VANTREL_SETUP_TEST_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$@"
fi

work=$(mktemp -d /tmp/vantrel-setup-test.XXXXXX)
# The work folder is a tmpfs (overlay takes its upper folders from it); the namespace's mounts
# end with it, the empty folder beneath is removed.
trap 'umount -l "$work" 2>/dev/null; rmdir "$work"' EXIT
if ! mount -t tmpfs vantrel-setup-test "$work"; then
    echo "SKIP: no tmpfs can be mounted here"
    exit 77
fi
# The script runs from a copy whose list of unpacked servers names the two that the fake
# archive holds, whatever the repository's list names besides.
mkdir -p "$work/scripts/deps"
cp "$script" "$work/scripts/"
cp "$src/scripts/deps/run.txt" "$src/scripts/deps/test.txt" "$src/scripts/deps/screenshot.txt" \
    "$work/scripts/deps/"
printf '%s\n' nginx caddy >"$work/scripts/deps/unpack.txt"
script="$work/scripts/install-deps.sh"
# Job control: each run of the script is a process group of its own, as in a terminal, so that
# a Ctrl-C can be sent to it, and SIGINT is not ignored in it.
set -m

# The overlays: whatever a run writes under /etc or /usr/sbin lands in $work/upper.
mkdir -p "$work/upper" "$work/bin" "$work/state" "$work/debs"
for d in etc usr/sbin; do
    name=${d//\//-}
    mkdir -p "$work/upper/$name" "$work/overlay-work/$name"
    options="lowerdir=/$d,upperdir=$work/upper/$name,workdir=$work/overlay-work/$name"
    if ! mount -t overlay overlay -o "$options" "/$d"; then
        echo "SKIP: no overlay over /$d here"
        exit 77
    fi
done
if [ -d "$src/.servers" ]; then
    mount -t tmpfs vantrel-setup-test-servers "$src/.servers"
fi

failures=0
fail() {
    echo "FAIL [$case]: $*"
    failures=$((failures + 1))
}

# --- the recorders ------------------------------------------------------------------------
log="$work/state/log"
realPath=$PATH
writeFake() { # NAME, body on stdin; @WORK@ and @PATH@ filled in (sudo resets the environment)
    {
        echo '#!/bin/bash'
        sed -e "s|@WORK@|$work|g" -e "s|@PATH@|$work/bin:$realPath|g"
    } >"$work/bin/$1"
    chmod 755 "$work/bin/$1"
}

# Shared by the fakes: logging and the behaviour asked for in state/mode, lines of
# "hang|fail|slow TOOL WORD": TOOL is apt-get-SUBCOMMAND or dpkg-deb-x, WORD one of its
# arguments or "*".
writeFake fake-common <<'EOF'
log() { # one line: the arguments, then the sudo user and DEBIAN_FRONTEND, tab-separated
    printf '%ssudo=%s\tfrontend=%s\n' "$(printf '%s\t' "$@")" "${SUDO_USER:-}" \
        "${DEBIAN_FRONTEND:-}" >>@WORK@/state/log
}
asked() { # ACTION TOOL ARGUMENTS...: whether state/mode asks for it
    local action=$1 tool=$2 a m t w
    shift 2
    [ -f @WORK@/state/mode ] || return 1
    while read -r m t w; do
        [ "$m" = "$action" ] && [ "$t" = "$tool" ] || continue
        [ "$w" = "*" ] && return 0
        for a in "$@"; do
            [ "$a" = "$w" ] && return 0
        done
    done <@WORK@/state/mode
    return 1
}
hang() { # records its pid, then sleeps as that pid until it is ended
    echo $$ >>@WORK@/state/hanging
    exec sleep 120
}
EOF

writeFake apt-get <<'EOF'
. @WORK@/bin/fake-common
all=("$@")
words=()
while [ "$#" -gt 0 ]; do
    case "$1" in
    -o) shift 2 ;;
    -*) shift ;;
    *) words+=("$1"); shift ;;
    esac
done
command=${words[0]}
arguments=("${words[@]:1}")
tool="apt-get-$command"
# Another package manager holding a lock that this command takes: apt-get gives up at once.
busy=$(awk -v c="$command" '$1 == c {sub(/^[^ ]* /, ""); print}' @WORK@/state/busy 2>/dev/null)
if [ -n "$busy" ]; then
    echo x >>@WORK@/state/refused
    printf 'E: Could not get lock %s\n' "$busy" >&2
    echo "E: Unable to acquire the lock, is another process using it?" >&2
    exit 100
fi
log apt-get "${all[@]}"
asked slow "$tool" "${arguments[@]}" && sleep 1
case "$command" in
update) asked hang "$tool" "${arguments[@]}" && hang ;;
install)
    # What gets configured before a failure or a hang stays installed, as with dpkg.
    asked hang "$tool" "${arguments[@]}" && hang
    flock @WORK@/state/missing.lock sh -c '
        for p in "$@"; do grep -vx -- "$p" @WORK@/state/missing >@WORK@/state/missing.new || true
            /bin/mv @WORK@/state/missing.new @WORK@/state/missing; done' sh "${arguments[@]:0:1}"
    asked fail "$tool" "${arguments[@]}" && exit 100
    flock @WORK@/state/missing.lock sh -c '
        for p in "$@"; do grep -vx -- "$p" @WORK@/state/missing >@WORK@/state/missing.new || true
            /bin/mv @WORK@/state/missing.new @WORK@/state/missing; done' sh "${arguments[@]}"
    ;;
download)
    for a in "${arguments[@]}"; do
        deb="@WORK@/debs/${a%%=*}_${a#*=}_amd64.deb"
        [ -f "$deb" ] || { echo "E: no $a" >&2; exit 100; }
        head -c 100 "$deb" >"$(basename "$deb").partial"
        asked hang "$tool" "${arguments[@]}" && hang
        asked fail "$tool" "${arguments[@]}" && exit 100
        rm "$(basename "$deb").partial"
        cp "$deb" .
    done
    ;;
*) exit 100 ;;
esac
asked fail "$tool" "${arguments[@]}" && exit 100
exit 0
EOF

# apt-cache show: the record of the version in state/versions, with the dependencies of its .deb.
writeFake apt-cache <<'EOF'
[ "$1" = show ] || exit 100
version=$(awk -v p="${!#}" '$1 == p {print $2}' @WORK@/state/versions)
[ -n "$version" ] || { echo "E: No packages found" >&2; exit 100; }
printf 'Package: %s\nVersion: %s\nDepends: %s\n\n' "${!#}" "$version" \
    "$(/usr/bin/dpkg-deb -f "@WORK@/debs/${!#}_${version}_amd64.deb" Depends)"
EOF

writeFake dpkg-query <<'EOF'
if grep -qx -- "${!#}" @WORK@/state/missing; then
    echo "dpkg-query: no packages found matching ${!#}" >&2
    exit 1
fi
printf 'install ok installed'
EOF

writeFake dpkg-deb <<'EOF'
. @WORK@/bin/fake-common
if [ "$1" = -x ]; then
    log dpkg-deb "$@"
    if asked hang dpkg-deb-x "$(basename "$2" | cut -d_ -f1)"; then
        /usr/bin/dpkg-deb "$@" # the tree half there (here: whole) when the hang begins
        hang
    fi
fi
exec /usr/bin/dpkg-deb "$@"
EOF

# mv, counted: "hang mv N" in state/mode hangs the script's Nth mv before it moves anything, so
# that a run can be ended between any two of its renames.
writeFake mv <<'EOF'
. @WORK@/bin/fake-common
echo x >>@WORK@/state/moves
asked hang mv "$(wc -l <@WORK@/state/moves)" && hang
exec /bin/mv "$@"
EOF

# Debian's sudo: the command runs in a reset environment (env_reset, secure_path), with the
# variables given as NAME=VALUE before it.
writeFake sudo <<'EOF'
. @WORK@/bin/fake-common
log sudo "$@"
assignments=()
while [ "$#" -gt 0 ] && [[ "$1" == *=* ]]; do
    assignments+=("$1")
    shift
done
exec env -i PATH=@PATH@ HOME=/root TERM="${TERM:-dumb}" SUDO_USER=tester SUDO_UID=1000 \
    "${assignments[@]}" "$@"
EOF

writeFake id <<'EOF'
if [ "$*" = "-u" ]; then
    cat @WORK@/state/uid
    exit 0
fi
exec /usr/bin/id "$@"
EOF

for tool in update-rc.d invoke-rc.d service systemctl deb-systemd-helper deb-systemd-invoke \
    start-stop-daemon policy-rc.d; do
    writeFake "$tool" <<EOF
. @WORK@/bin/fake-common
log SERVICE-TOOL $tool "\$@"
EOF
done

# --- the packages -------------------------------------------------------------------------
makeDeb() { # NAME VERSION DEPENDS FILE...
    local name=$1 version=$2 depends=$3 tree="$work/tree-$1-$2" file
    shift 3
    mkdir -p "$tree/DEBIAN"
    printf '%s\n' "Package: $name" "Version: $version" "Architecture: amd64" \
        "Maintainer: Test <t@example.invalid>" "Depends: $depends" \
        "Description: $name for the set-up test" >"$tree/DEBIAN/control"
    for file in "$@"; do
        mkdir -p "$tree/$(dirname "$file")"
        printf '#!/bin/sh\necho %s %s\n' "$name" "$version" >"$tree/$file"
        chmod 755 "$tree/$file"
    done
    dpkg-deb --root-owner-group -Zgzip --build "$tree" \
        "$work/debs/${name}_${version}_amd64.deb" >/dev/null
}
nginxDepends='libc6 (>= 2.34), libcrypt1 (>= 1:4.1.0), libvantrel-fake1 (>= 1.0) | libother1,'
nginxDepends="$nginxDepends iproute2, nginx-common (>= 1.0)"
makeDeb nginx 1.0-1 "$nginxDepends" usr/sbin/nginx usr/share/doc/nginx/copyright
makeDeb nginx 1.0-2 "$nginxDepends" usr/sbin/nginx usr/share/doc/nginx/copyright
makeDeb caddy 2.0-1 'libc6 (>= 2.34), libnss3-tools, media-types' usr/bin/caddy \
    lib/systemd/system/caddy.service etc/caddy/Caddyfile

# --- running the script -------------------------------------------------------------------
servers="$work/servers"
# Missing on every fresh machine besides the packages of the lists that a case names: nginx's
# library, which the script must install, and the packages that it must not (nginx-common with
# its service, the servers themselves, the other dependencies of theirs).
alwaysMissing=(libvantrel-fake1 nginx-common iproute2 libnss3-tools media-types nginx caddy)

reset() { # a fresh machine on which the given packages of the lists are missing
    rm -rf -- "$servers" "$work/state/hanging" "$work/state/mode" "$work/state/moves" \
        "$work/state/busy" "$work/state/refused" "$work/tmp"
    mkdir -p "$servers" "$work/tmp"
    : >"$log"
    printf '%s\n' "$@" "${alwaysMissing[@]}" >"$work/state/missing"
    printf 'nginx 1.0-1\ncaddy 2.0-1\n' >"$work/state/versions"
    echo 0 >"$work/state/uid"
}

launch() { # NAME COMMAND...: runs the command in the background with the recorders: $pid
    local name=${1//\//_}
    shift
    PATH="$work/bin:$realPath" TMPDIR="$work/tmp" "$@" >"$work/state/out.$name" 2>&1 </dev/null &
    pid=$!
}

start() { # runs the script in the background: $pid
    launch "$1" env VANTREL_SERVERS_DIR="$servers" bash "$script" test
}

# Waits, at most SECONDS, for the process PID to end; its exit status in $status (or 124).
waitEnd() { # PID SECONDS
    local i
    for ((i = 0; i < $2 * 20; i++)); do
        if ! kill -0 "$1" 2>/dev/null; then
            status=0
            wait "$1" 2>/dev/null || status=$?
            return 0
        fi
        sleep 0.05
    done
    kill -KILL -- "-$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    status=124
    return 1
}

output() { # what the run of the case printed
    cat "$work/state/out.${case//\//_}"
}

runOnce() { # a run to its end, bounded; $status
    start "$case"
    waitEnd "$pid" 60 || fail "the run did not end within 60 s: $(output)"
}

runLine() { # COMMAND...: that run to its end, bounded; $status
    launch "$case" "$@"
    waitEnd "$pid" 60 || fail "the run did not end within 60 s: $(output)"
}

# Whether the server folder NAME in FOLDER (default: the servers folder) runs as VERSION.
serverIs() { # NAME VERSION [FOLDER]
    local folder=${3:-$servers}/$1 program=usr/sbin/nginx
    [ "$1" = caddy ] && program=usr/bin/caddy
    [ "$(cat "$folder/.version" 2>/dev/null)" = "$2" ] &&
        [ "$("$folder/$program" 2>/dev/null)" = "$1 $2" ]
}

calls() { # how many logged calls begin with the given fields
    awk -v p="$(printf '%s\t' "$@")" 'index($0 "\t", p) == 1' "$log" | wc -l
}

# What must hold after every run: nothing of ours on the system, no service tool called, no
# temporary folder or .deb in the servers folder, every server folder there whole.
checkLeftovers() {
    local found f
    found=$(find "$work/upper" -mindepth 2 | sed "s|^$work/upper/||")
    [ -z "$found" ] || fail "written under /etc or /usr/sbin: $found"
    found=$(grep '^SERVICE-TOOL' "$log" || true)
    [ -z "$found" ] || fail "service tools called: $found"
    # Beside the two names, only what they lead to.
    local targets
    targets=$(readlink "$servers/nginx" "$servers/caddy" || true)
    found=$(find "$servers" -mindepth 1 -maxdepth 1 ! -name nginx ! -name caddy -printf '%f\n' |
        grep -vxF -e "${targets:-/}" || true)
    [ -z "$found" ] || fail "left in the servers folder: $found"
    found=$(find "$servers" -name '*.deb*')
    [ -z "$found" ] || fail "downloads left: $found"
    found=$(find "$work/tmp" -mindepth 1)
    [ -z "$found" ] || fail "temporary files left: $found"
    if [ -d "$src/.servers" ]; then
        found=$(find "$src/.servers" -mindepth 1)
        [ -z "$found" ] || fail "the repository's .servers was written: $found"
    fi
    local services='nginx|caddy|nginx-common|iproute2|libnss3-tools|media-types'
    found=$(grep -P "^apt-get\tinstall\t.*\t($services)\t" "$log" || true)
    [ -z "$found" ] || fail "a package with a service was installed: $found"
    for f in nginx/usr/sbin/nginx caddy/usr/bin/caddy; do
        local folder="$servers/${f%%/*}"
        if [ -e "$folder" ]; then
            [ -x "$servers/$f" ] && [ -s "$folder/.version" ] ||
                fail "${f%%/*}'s folder is not whole: $(find "$folder" | tr '\n' ' ')"
        fi
    done
}

# --- the scenarios ------------------------------------------------------------------------
# Each scenario_NAME function is one group of cases, which CTest runs as a test of its own
# (tests/setup/CMakeLists.txt finds them here); each starts from a fresh machine.

# One interruption. ROW: the signal, sent to the run's process group as a Ctrl-C is ("group") or
# to the script alone as kill(1) does ("script"), while the tool hangs ("mv N": before the run's
# Nth rename); the nginx folder there before: none, one of an earlier layout ("former", a plain
# folder at 0.9-1) or one that a run unpacked at 1.0-1 ("unpacked"), while the archive has 1.0-2;
# and what nginx must be right after the signal: "old" (still the one before), "either" (the one
# before or the new one, whole) or "-". After SIGKILL, which no script can answer, a second run
# must clear what the first left and end with everything whole at the archive's versions.
interruption() { # ROW
    local signal target action tool word before after old hanging newest i
    read -r signal target action tool word before after <<<"$1"
    case="interrupted: $1"
    reset curl wget
    old=""
    if [ "$before" = former ]; then
        old=0.9-1
        mkdir -p "$servers/nginx/usr/sbin"
        printf '#!/bin/sh\necho nginx 0.9-1\n' >"$servers/nginx/usr/sbin/nginx"
        chmod 755 "$servers/nginx/usr/sbin/nginx"
        echo 0.9-1 >"$servers/nginx/.version"
    elif [ "$before" = unpacked ]; then
        old=1.0-1
        runOnce
        serverIs nginx 1.0-1 || fail "the first run left no nginx 1.0-1: $(cat "$log")"
        rm -f "$work/state/moves"
    fi
    [ -z "$old" ] || printf 'nginx 1.0-2\ncaddy 2.0-1\n' >"$work/state/versions"
    echo "$action $tool $word" >"$work/state/mode"
    start interrupted
    for ((i = 0; i < 400; i++)); do
        [ ! -s "$work/state/hanging" ] && kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ ! -s "$work/state/hanging" ]; then
        fail "the tool did not hang within 20 s: $(cat "$work/state/out.interrupted")"
        waitEnd "$pid" 1 || true
        return 0
    fi
    hanging=$(cat "$work/state/hanging")
    if [ "$target" = group ]; then
        kill "-$signal" -- "-$pid"
    else
        kill "-$signal" "$pid"
    fi
    if waitEnd "$pid" 20 2>/dev/null; then # (no job notice of the signal)
        [ "$status" -ne 0 ] || fail "exit status 0 after SIG$signal"
    else
        fail "the script did not end within 20 s of SIG$signal"
    fi
    for ((i = 0; i < 40; i++)); do # a killed process is gone once its parent has reaped it
        kill -0 "$hanging" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$hanging" 2>/dev/null; then
        fail "the hanging $tool (pid $hanging) outlived the script"
        kill -KILL "$hanging" 2>/dev/null || true
    fi
    case "$after" in
    old) serverIs nginx "$old" ;;
    either) serverIs nginx "$old" || serverIs nginx 1.0-2 ;;
    esac || fail "nginx is not whole ($after of $old and 1.0-2): $(find "$servers" | tr '\n' ' ')"
    if [ "$signal" = KILL ]; then
        # Outside the servers folder, a killed run's temporary files are the system's to clear.
        rm -rf "$work/state/mode" "$work/state/hanging" "$work/tmp"/*
        runOnce
        [ "$status" -eq 0 ] || fail "the run after the killed one: exit status $status"
        newest=1.0-1
        [ -z "$old" ] || newest=1.0-2
        serverIs nginx "$newest" && serverIs caddy 2.0-1 ||
            fail "the run after the killed one left: $(find "$servers" | tr '\n' ' ')"
    fi
    checkLeftovers
}

# (1) Interrupted while a tool hangs, answered by the script.
scenario_interrupted() {
    local row rows=(
        "INT group hang apt-get-install curl none -"
        "TERM script hang apt-get-install curl none -"
        "TERM script hang apt-get-download nginx=1.0-1 none -"
        "INT group hang apt-get-download caddy=2.0-1 none -"
        "INT script hang dpkg-deb-x nginx none -"
        "TERM script hang dpkg-deb-x nginx former old"
        "INT group hang apt-get-install libvantrel-fake1 former old"
        "HUP script hang apt-get-update * none -"
    )
    for row in "${rows[@]}"; do
        interruption "$row"
    done
}

# (1) Interrupted between two renames, answered by the script.
scenario_renames() {
    local row rows=(
        "INT group hang mv 1 unpacked either"
        "INT group hang mv 2 unpacked either"
        "TERM group hang mv 2 former either"
        "INT group hang mv 3 former either"
    )
    for row in "${rows[@]}"; do
        interruption "$row"
    done
}

# (1) Killed, which no script can answer, while a tool hangs: the next run clears up.
scenario_killed() {
    local row rows=(
        "KILL group hang apt-get-download nginx=1.0-1 none -"
        "KILL group hang dpkg-deb-x nginx none -"
        "KILL group hang mv 1 unpacked either"
    )
    for row in "${rows[@]}"; do
        interruption "$row"
    done
}

# (1) Killed between two renames: the next run clears up.
scenario_killed_renames() {
    local row rows=(
        "KILL group hang mv 2 unpacked either"
        "KILL group hang mv 2 former -"
        "KILL group hang mv 3 former -"
    )
    for row in "${rows[@]}"; do
        interruption "$row"
    done
}

# (2) Two runs at once; then the same again with nothing to do, and a newer nginx.
scenario_overlapping() {
    local first second firstStatus p
    case="overlapping"
    reset curl wget
    echo "slow apt-get-install *" >"$work/state/mode"
    start first
    first=$pid
    start second
    second=$pid
    waitEnd "$first" 60 || fail "the first run did not end within 60 s"
    firstStatus=$status
    waitEnd "$second" 60 || fail "the second run did not end within 60 s"
    [ "$firstStatus" -eq 0 ] && [ "$status" -eq 0 ] ||
        fail "exit statuses $firstStatus and $status:" \
            "$(cat "$work/state/out.first" "$work/state/out.second")"
    checkLeftovers
    [ "$(calls apt-get install -y -qq --no-install-recommends curl wget)" -eq 1 ] ||
        fail "the lists' packages were not installed exactly once: $(cat "$log")"
    [ "$(calls apt-get install -y -qq --no-install-recommends libvantrel-fake1)" -eq 1 ] ||
        fail "nginx's missing library was not installed exactly once: $(cat "$log")"
    [ "$(calls dpkg-deb -x)" -eq 2 ] || fail "not one unpack per server: $(cat "$log")"
    for p in "nginx 1.0-1" "caddy 2.0-1"; do
        [ "$(cat "$servers/${p% *}/.version" 2>/dev/null)" = "${p#* }" ] ||
            fail "${p% *} is not there at ${p#* }: $(find "$servers" | tr '\n' ' ')"
    done
    [ "$("$servers/nginx/usr/sbin/nginx")" = "nginx 1.0-1" ] ||
        fail "nginx's folder is not the package's"

    case="again, with nothing to do"
    : >"$log"
    rm -f "$work/state/mode"
    runOnce
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(calls apt-get)" -eq 0 ] && [ "$(calls dpkg-deb)" -eq 0 ] || fail "work done: $(cat "$log")"
    checkLeftovers

    case="a newer nginx"
    : >"$log"
    printf 'nginx 1.0-2\ncaddy 2.0-1\n' >"$work/state/versions"
    runOnce
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(cat "$servers/nginx/.version")" = 1.0-2 ] &&
        [ "$("$servers/nginx/usr/sbin/nginx")" = "nginx 1.0-2" ] ||
        fail "nginx not replaced by 1.0-2"
    [ "$(calls dpkg-deb -x)" -eq 1 ] && [ "$(calls apt-get update)" -eq 0 ] ||
        fail "not nginx alone unpacked, or an update: $(cat "$log")"
    checkLeftovers
}

# (3) Failing apt-get: a failure after a package of the call was configured (the fake keeps the
# first one), of the lists' packages or of nginx's library; a download or an update that fails.
scenario_failing() {
    local row missing failure rows=( # the lists' packages missing (- for none), then the failure
        "curl,wget fail apt-get-install curl"
        "curl,wget fail apt-get-install libvantrel-fake1"
        "curl,wget fail apt-get-download caddy=2.0-1"
        "- fail apt-get-download nginx=1.0-1"
        "curl fail apt-get-update *"
    )
    for row in "${rows[@]}"; do
        case="failing: $row"
        read -r missing failure <<<"$row"
        IFS=, read -ra missing <<<"${missing#-}"
        reset "${missing[@]}"
        echo "$failure" >"$work/state/mode"
        runOnce
        [ "$status" -ne 0 ] || fail "exit status 0"
        checkLeftovers
    done
}

# (4) A normal user, through sudo.
scenario_user() {
    local p
    case="normal user"
    reset curl
    echo 1000 >"$work/state/uid"
    runOnce
    [ "$status" -eq 0 ] || fail "exit status $status: $(output)"
    for p in curl libvantrel-fake1; do
        [ "$(calls apt-get install -y -qq --no-install-recommends "$p" sudo=tester \
            frontend=noninteractive)" -eq 1 ] ||
            fail "$p not installed through sudo with DEBIAN_FRONTEND=noninteractive: $(cat "$log")"
    done
    [ "$(calls apt-get update -qq sudo=tester)" -eq 1 ] || fail "no apt-get update through sudo"
    [ "$(grep -cP '^apt-get\tdownload\t.*\tsudo=\t' "$log")" -eq 2 ] ||
        fail "the downloads were not made as the user: $(cat "$log")"
    checkLeftovers
    # The recorder sees what Debian's sudo does to a variable set before it.
    : >"$log"
    DEBIAN_FRONTEND=noninteractive PATH="$work/bin:$realPath" sudo apt-get install -y probe
    [ "$(calls apt-get install -y probe sudo=tester frontend=)" -eq 1 ] ||
        fail "the fake sudo keeps DEBIAN_FRONTEND set before it: $(cat "$log")"
}

# (5) A server folder at the archive's version whose files were changed afterwards is unpacked
# again.
scenario_damaged() {
    local damage damages=(
        "rm nginx/usr/sbin/nginx"
        "sed -i s/1.0-1/1.0-9/ nginx/usr/sbin/nginx"
        "chmod 644 nginx/usr/sbin/nginx"
        "rm -r nginx/usr/share/doc"
    )
    for damage in "${damages[@]}"; do
        case="damaged: $damage"
        reset
        runOnce
        (cd "$servers" && $damage) || fail "the damage cannot be done"
        : >"$log"
        runOnce
        [ "$status" -eq 0 ] || fail "exit status $status: $(output)"
        serverIs nginx 1.0-1 && [ -f "$servers/nginx/usr/share/doc/nginx/copyright" ] &&
            [ "$(calls dpkg-deb -x)" -eq 1 ] ||
            fail "nginx not unpacked again, alone: $(cat "$log"; find "$servers" | tr '\n' ' ')"
        checkLeftovers
    done
}

# (6) Another package manager busy: while the lock is held, apt-get gives up at once; the run must
# wait, say for what, and go on once the lock is free.
scenario_busy() {
    local row i rows=( # the command refused, then apt-get's words after "Could not get lock"
        "update /var/lib/apt/lists/lock. It is held by process 4321 (apt-get)"
        "install /var/lib/dpkg/lock-frontend. It is held by process 4321 (unattended-upgr)"
    )
    for row in "${rows[@]}"; do
        case="busy: $row"
        reset curl
        echo "$row" >"$work/state/busy"
        start busy
        for ((i = 0; i < 400; i++)); do
            ! grep -qF -- "${row#* }" "$work/state/out.busy" && kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        if ! kill -0 "$pid" 2>/dev/null; then
            fail "the run did not wait: $(cat "$work/state/out.busy")"
        elif ! grep -qF -- "${row#* }" "$work/state/out.busy"; then
            fail "the run does not say what it waits for: $(cat "$work/state/out.busy")"
        fi
        [ -s "$work/state/refused" ] || fail "apt-get was not refused"
        rm "$work/state/busy"
        waitEnd "$pid" 60 || fail "the run did not end within 60 s of the lock's release"
        [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/state/out.busy")"
        [ "$(calls apt-get install -y -qq --no-install-recommends curl)" -eq 1 ] ||
            fail "curl not installed once: $(cat "$log")"
        checkLeftovers
    done
}

makeCheckout() { # FOLDER: a copy of the script and its lists, as in a clone
    mkdir -p "$1/scripts"
    cp -r "$work/scripts/." "$1/scripts/"
}

# (7) A read-only checkout.
scenario_checkout() {
    case="read-only checkout"
    reset cmake
    makeCheckout "$work/read-only"
    if mount --bind "$work/read-only" "$work/read-only" &&
        mount -o remount,bind,ro "$work/read-only"; then
        runLine env -u VANTREL_SERVERS_DIR bash "$work/read-only/scripts/install-deps.sh" run
        [ "$status" -eq 0 ] || fail "exit status $status: $(output)"
        [ "$(calls apt-get install -y -qq --no-install-recommends cmake)" -eq 1 ] ||
            fail "cmake not installed: $(cat "$log")"
        # The test mode, which unpacks into the checkout, says where it cannot write.
        runLine env -u VANTREL_SERVERS_DIR bash "$work/read-only/scripts/install-deps.sh" test
        [ "$status" -ne 0 ] &&
            grep -q "cannot write into the servers folder $work/read-only/.servers" \
                "$work/state/out.$case" || fail "exit status $status: $(output)"
        checkLeftovers
    else
        fail "no read-only bind mount"
    fi
}

# (8) A run as root in a user's checkout, then the user's: what root's run puts into the
# checkout belongs to the checkout's owner, whose own runs then install and replace servers as
# root's did.
scenario_owner() {
    local owner=65534 found mode asOwner
    case="root, then the owner"
    reset curl
    makeCheckout "$work/home"
    chown -R "$owner:$owner" "$work/home"
    chmod 777 "$work/state" "$work/tmp"
    runLine env -u VANTREL_SERVERS_DIR bash "$work/home/scripts/install-deps.sh" test
    [ "$status" -eq 0 ] && serverIs nginx 1.0-1 "$work/home/.servers" ||
        fail "root's run: exit status $status: $(output)"
    found=$(find "$work/home" ! -uid "$owner")
    [ -z "$found" ] || fail "root's run made files of root in the checkout: $found"
    asOwner=(setpriv --reuid="$owner" --regid="$owner" --clear-groups)
    echo "$owner" >"$work/state/uid"
    echo wget >>"$work/state/missing"
    printf 'nginx 1.0-2\ncaddy 2.0-1\n' >"$work/state/versions"
    rm -f "$work/state/moves"
    chmod 666 "$log" "$work/state/missing"
    for mode in run test; do
        runLine "${asOwner[@]}" env -u VANTREL_SERVERS_DIR \
            bash "$work/home/scripts/install-deps.sh" "$mode"
        [ "$status" -eq 0 ] || fail "the owner's $mode: exit status $status: $(output)"
    done
    [ "$(calls apt-get install -y -qq --no-install-recommends wget sudo=tester)" -eq 1 ] &&
        serverIs nginx 1.0-2 "$work/home/.servers" ||
        fail "the owner's runs did not install wget and nginx 1.0-2: $(cat "$log")"
    chmod 755 "$work/state"
    # A user's checkout in a folder that the user cannot enter (a container's /root): root's run
    # unpacks as root.
    case="root, in a user's checkout that the user cannot reach"
    reset
    makeCheckout "$work/private/home"
    chown -R "$owner:$owner" "$work/private/home"
    chmod 700 "$work/private"
    runLine env -u VANTREL_SERVERS_DIR bash "$work/private/home/scripts/install-deps.sh" test
    [ "$status" -eq 0 ] && serverIs nginx 1.0-1 "$work/private/home/.servers" ||
        fail "exit status $status: $(output)"
}

# (9) A run as root opens nothing for writing through a symbolic link that the servers folder's
# owner planted there (an earlier version wrote its lock file .lock).
scenario_planted() {
    case="planted link"
    reset
    echo precious >"$work/state/victim"
    ln -s "$work/state/victim" "$servers/.lock"
    runOnce
    [ "$status" -eq 0 ] && [ "$(cat "$work/state/victim")" = precious ] ||
        fail "exit status $status, the link's target now: $(cat "$work/state/victim")"
    rm "$servers/.lock"
    checkLeftovers
}

# (10) A servers folder shared with other things (VANTREL_SERVERS_DIR may name any folder): the
# clean-up removes only the folders that runs made, whatever the others are named, and the
# empty temporary folder of a run killed before it marked it. A folder that a run unpacked before
# runs marked their folders goes once a newer unpack replaces it.
scenario_foreign() {
    local entry legacy
    case="foreign entries"
    reset
    for entry in .foo@bar .nginx@1.0-1.mine .unpack-tools .unpack-nginx.keepme; do
        mkdir "$servers/$entry"
        echo mine >"$servers/$entry/file"
    done
    mkdir "$servers/.unpack-caddy.AbC123"
    runOnce
    [ "$status" -eq 0 ] && serverIs nginx 1.0-1 && serverIs caddy 2.0-1 ||
        fail "exit status $status: $(output)"
    for entry in .foo@bar .nginx@1.0-1.mine .unpack-tools .unpack-nginx.keepme; do
        [ "$(cat "$servers/$entry/file" 2>/dev/null)" = mine ] || fail "$entry was removed"
    done
    [ ! -e "$servers/.unpack-caddy.AbC123" ] || fail "the empty temporary folder was left"
    legacy=$(readlink "$servers/nginx")
    rm -f "$servers/$legacy/.made-by-install-deps"
    printf 'nginx 1.0-2\ncaddy 2.0-1\n' >"$work/state/versions"
    runOnce
    [ "$status" -eq 0 ] && serverIs nginx 1.0-2 || fail "exit status $status: $(output)"
    [ ! -e "$servers/$legacy" ] || fail "the replaced unmarked unpack $legacy was left"
    [ "$(cat "$servers/.foo@bar/file" 2>/dev/null)" = mine ] || fail ".foo@bar was removed"
    for entry in .foo@bar .nginx@1.0-1.mine .unpack-tools .unpack-nginx.keepme; do
        rm -r "${servers:?}/$entry"
    done
    checkLeftovers
}

# (11) --list prints every package that a run installs, the servers' libraries as the package
# lists name them, then the servers, and changes nothing; without the package lists' record of
# a server it fails and says which.
scenario_list() {
    local listed expected installs p mode lists
    case="--list"
    reset curl wget
    runLine env VANTREL_SERVERS_DIR="$work/listed" bash "$script" test --list
    listed=$(output)
    expected=$(sed 's/#.*//' "$work/scripts/deps/run.txt" "$work/scripts/deps/test.txt" |
        tr -s ' \t' '\n' | grep .; printf '%s\n' libc6 libcrypt1 libvantrel-fake1 nginx caddy)
    [ "$status" -eq 0 ] && [ "$listed" = "$expected" ] ||
        fail "exit status $status, listed: $(echo "$listed" | tr '\n' ' ')"
    [ ! -s "$log" ] && [ ! -e "$work/listed" ] || fail "work done: $(cat "$log")"
    # The other uses: their lists' packages, and nothing unpacked.
    for mode in run screenshot; do
        lists=("$work/scripts/deps/run.txt")
        [ "$mode" = run ] || lists+=("$work/scripts/deps/$mode.txt")
        runLine bash "$script" "$mode" --list
        [ "$status" -eq 0 ] &&
            [ "$(output)" = "$(sed 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | grep .)" ] ||
            fail "$mode --list: exit status $status: $(output)"
    done
    [ ! -s "$log" ] || fail "work done: $(cat "$log")"
    # Everything that a run on a fresh machine installs is listed.
    runOnce
    [ "$status" -eq 0 ] || fail "exit status $status: $(output)"
    installs=$(awk -F'\t' '$1 == "apt-get" && $2 == "install" {
        for (i = 3; i <= NF; i++) if ($i !~ /^-/ && $i !~ /=/) print $i }' "$log")
    for p in $installs; do
        grep -qxF -- "$p" <<<"$listed" || fail "$p installed and not listed"
    done
    [ -n "$installs" ] || fail "nothing installed: $(cat "$log")"
    checkLeftovers
    printf 'nginx 1.0-1\n' >"$work/state/versions"
    runLine bash "$script" test --list
    [ "$status" -ne 0 ] && grep -q 'no package caddy' "$work/state/out.$case" ||
        fail "without caddy's record: exit status $status: $(output)"
}

scenarios=$(declare -F | awk '$3 ~ /^scenario_/ {sub(/^scenario_/, "", $3); print $3}')
if [ -n "$group" ]; then
    grep -qxF -- "$group" <<<"$scenarios" || {
        echo "no scenario $group; the scenarios: $(echo "$scenarios" | tr '\n' ' ')" >&2
        exit 2
    }
    scenarios=$group
fi
for s in $scenarios; do
    "scenario_$s"
done
if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "install-deps.sh left the system as it was in every run of: ${scenarios//$'\n'/ }"
