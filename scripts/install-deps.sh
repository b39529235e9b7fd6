#!/usr/bin/env bash
# Installs from Debian's packages what is missing for one use of Vantrel:
#   run   building and running the program (scripts/deps/run.txt)
#   test  that, and the tests and benchmarks besides (scripts/deps/test.txt as well)
# With --list it prints the packages of that use, one a line, and installs nothing.
# Nothing else on the system changes: no service that a package brings is started during the
# install, and an nginx that this script installs is not enabled at boot either (the benchmarks
# start their own on loopback).
# Usage: scripts/install-deps.sh run|test [--list]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() {
    echo "Usage: $0 run|test [--list]" >&2
    exit 2
}
if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    usage
fi
case "$1" in
run) lists=(run) ;;
test) lists=(run test) ;;
*) usage ;;
esac
listOnly=false
if [ "$#" -eq 2 ]; then
    [ "$2" = "--list" ] || usage
    listOnly=true
fi

packages=()
for list in "${lists[@]}"; do
    while read -r line; do
        read -ra words <<<"${line%%#*}"
        packages+=("${words[@]}")
    done <"$here/deps/$list.txt"
done

if $listOnly; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

missing=()
for p in "${packages[@]}"; do
    if ! installed "$p"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# Debian's way to keep maintainer scripts from starting services: a policy-rc.d that refuses
# every start, here only while apt-get runs; one that was there before is put back afterwards.
policy=/usr/sbin/policy-rc.d
saved=""
restorePolicy() {
    if [ -n "$saved" ]; then
        $sudo mv -f "$saved" "$policy"
    else
        $sudo rm -f "$policy"
    fi
}
if [ -e "$policy" ]; then
    saved="$(mktemp -u "$policy.vantrel.XXXXXX")"
    $sudo mv "$policy" "$saved"
fi
trap restorePolicy EXIT
trap 'exit 130' INT TERM
printf '#!/bin/sh\n# Written by Vantrel'"'"'s scripts/install-deps.sh while it installs.\nexit 101\n' |
    $sudo tee "$policy" >/dev/null
$sudo chmod 755 "$policy"

hadNginx=false
if installed nginx-common; then
    hadNginx=true
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

# nginx-common enables its system service on installation, with a default site on port 80.
if ! $hadNginx && installed nginx-common; then
    $sudo update-rc.d nginx disable >/dev/null
fi
