#!/bin/sh
# Runs bench_download of this checkout and of an earlier commit alternately, one round at a time,
# and prints both builds' rows per round. The earlier commit is built in a temporary git
# worktree under /tmp (removed at the end) with this checkout's bench/ directory laid over its
# own, so that both builds are measured by the same benchmark (the earlier bench_download may
# lack cases, options or figures); only the program beneath differs.
#
#   bench/compare_builds.sh [--commit C] [--rounds N] [--mib M] [--cases LIST]
#                           [--build-cpus CPUS] [--build DIR] [-- more bench_download arguments]
#
# Defaults: commit 25f357b (before the handoff work), 5 rounds, 256 MiB, the case "throttled".
# The current build is DIR/bench/bench_download (DIR: build/ of this checkout unless --build
# names another build directory; build it first). The
# earlier one is built with `taskset -c CPUS` when --build-cpus is given. Rounds alternate the
# order (current first, then earlier first). Run it under xvfb-run -a to measure under Xvfb.
set -eu

commit=25f357b
rounds=5
mib=256
cases=throttled
build_cpus=
build_dir=
while [ $# -gt 0 ]; do
    case $1 in
    --commit) commit=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --build-cpus) build_cpus=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--commit C] [--rounds N] [--mib M] [--cases LIST] [--build-cpus CPUS] [--build DIR] [-- ARGS]" >&2
       exit 2 ;;
    esac
done

repo=$(cd "$(dirname "$0")/.." && pwd)
current=${build_dir:-$repo/build}/bench/bench_download
if [ ! -x "$current" ]; then
    echo "compare_builds: $current is missing; build this checkout first" >&2
    exit 1
fi
builder=
if [ -n "$build_cpus" ]; then
    builder="taskset -c $build_cpus"
fi

scratch=$(mktemp -d /tmp/vantrel-compare-XXXXXX)
cleanup() {
    git -C "$repo" worktree remove --force "$scratch/src" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

echo "compare_builds: building $commit's program with this checkout's bench/ in $scratch"
git -C "$repo" worktree add --quiet --detach "$scratch/src" "$commit"
rm -rf "$scratch/src/bench"
cp -R "$repo/bench" "$scratch/src/bench"
$builder cmake -S "$scratch/src" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_SERVERS_DIR="${VANTREL_SERVERS_DIR:-$repo/.servers}" \
    > "$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; exit 1; }
$builder cmake --build "$scratch/build" -j7 --target bench_download \
    > "$scratch/build.log" 2>&1 || { tail -40 "$scratch/build.log" >&2; exit 1; }
earlier=$scratch/build/bench/bench_download

# The rows of one run: each case's round row (for the disturbed case wget's too), and a case's
# column headings the first time it shows.
touch "$scratch/headings"
rows() {
    label=$1
    shift
    if ! "$@" > "$scratch/run.log" 2>&1; then
        cat "$scratch/run.log" >&2
        exit 1
    fi
    grep -E '^[a-z0-9/-]+ +(round|1) ' "$scratch/run.log" | while IFS= read -r line; do
        case $line in
        *" round "*)
            grep -qxF "$line" "$scratch/headings" && continue
            echo "$line" >> "$scratch/headings"
            echo "         $line" ;;
        *) echo "$label  $line" ;;
        esac
    done
}

echo "compare_builds: $rounds rounds of bench_download $mib 1 --cases $cases $*;" \
    "current = $(git -C "$repo" rev-parse --short HEAD)$(git -C "$repo" diff --quiet HEAD -- . || echo '+changes'), earlier = $commit"
round=1
while [ "$round" -le "$rounds" ]; do
    echo "--- round $round"
    if [ $((round % 2)) -eq 1 ]; then
        rows "current" "$current" "$mib" 1 --cases "$cases" "$@"
        rows "earlier" "$earlier" "$mib" 1 --cases "$cases" "$@"
    else
        rows "earlier" "$earlier" "$mib" 1 --cases "$cases" "$@"
        rows "current" "$current" "$mib" 1 --cases "$cases" "$@"
    fi
    round=$((round + 1))
done
