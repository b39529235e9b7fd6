#!/usr/bin/env bash
# Installs what building and running needs and is missing, builds Vantrel as scripts/run.sh
# does and installs it, stripped, for the current user: the program into FOLDER (default
# ~/Vantrel), which receives its downloads, and its desktop entry and icons under
# ~/.local/share (or $XDG_DATA_HOME), so that the desktop's menu starts it.
# Usage: scripts/install-user.sh [FOLDER]
set -euo pipefail
folder="${1:-$HOME/Vantrel}"
case "$folder" in
/*) ;;
*) folder="$PWD/$folder" ;;
esac
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build-release.sh
cmake --install build-release --component user --prefix "$folder" --strip
echo "Vantrel is installed in $folder; its downloads land in that folder."
