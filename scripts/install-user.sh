#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and installs it for the current user: the program
# into FOLDER (default ~/Vantrel), which receives its downloads, and its desktop entry and icons
# under ~/.local/share (or $XDG_DATA_HOME), so that the desktop's menu starts it.
# Usage: scripts/install-user.sh [FOLDER]
set -euo pipefail
folder="${1:-$HOME/Vantrel}"
case "$folder" in
/*) ;;
*) folder="$PWD/$folder" ;;
esac
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target Vantrel
cmake --install build --component user --prefix "$folder"
echo "Vantrel is installed in $folder; its downloads land in that folder."
