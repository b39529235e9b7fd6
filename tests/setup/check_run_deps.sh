#!/bin/sh
# Checks that the packages which scripts/run.sh and scripts/install-user.sh install hold no tool
# of the tests or the benchmarks: running or installing the program brings only what building
# and running it needs.
#   check_run_deps.sh SOURCE_DIR
set -eu
cd "$1"
tools='nginx.*|libnginx.*|apache2.*|caddy|wget|curl|xvfb|xauth|xserver-.*|valgrind|clang.*|llvm.*'
tools="$tools|gdb|strace|weston|xdotool|at-spi2-core"
tools="$tools|python3.*|googletest|libgtest-dev|libgmock-dev|dbus-daemon|dbus|openssl|locales.*"
status=0
for script in scripts/run.sh scripts/install-user.sh; do
    # The one line that installs the packages, as "scripts/install-deps.sh MODE".
    calls=$(grep -E '^[[:space:]]*scripts/install-deps\.sh' "$script" || true)
    if [ "$(printf '%s\n' "$calls" | grep -c .)" -ne 1 ]; then
        echo "$script: expected one call of scripts/install-deps.sh, found: $calls"
        status=1
        continue
    fi
    mode=$(printf '%s\n' "$calls" | awk '{print $2}')
    packages=$(scripts/install-deps.sh "$mode" --list)
    if [ -z "$packages" ]; then
        echo "$script: scripts/install-deps.sh $mode lists no package"
        status=1
    fi
    found=$(printf '%s\n' "$packages" | grep -xE "$tools" || true)
    if [ -n "$found" ]; then
        echo "$script installs tools of the tests or benchmarks: $(echo "$found" | tr '\n' ' ')"
        status=1
    fi
done
exit $status
