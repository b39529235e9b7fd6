#!/usr/bin/env bash
# Takes the picture of the main window that the README shows, docs/images/main-window.png: the
# real program under an X server of its own (Xvfb, admitting only clients with its cookie, on no
# TCP port), framed by openbox's default theme, in Qt's Fusion style at scale 1 with the font
# DejaVu Sans, with a URL typed into its field and the focus on "Laden". Nothing is downloaded.
# Installs what is missing (scripts/install-deps.sh screenshot) and builds the program as
# scripts/run.sh does, unless PROGRAM names a built one. Run it again when the window changes.
# Usage: scripts/screenshot.sh [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
output=$PWD/docs/images/main-window.png
url=http://ftp.debian.org/debian/README

scripts/install-deps.sh screenshot
if [ "$#" -gt 0 ]; then
    program=$(realpath -- "$1")
else
    scripts/build-release.sh
    program=$PWD/build-release/app/Vantrel
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-screenshot.XXXXXX")
pids=()
cleanUp() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf -- "$work"
}
trap cleanUp EXIT

# Waits, at most 20 s, until the command succeeds.
waitFor() {
    local i
    for ((i = 0; i < 200; i++)); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    echo "$0: gave up waiting for: $*" >&2
    return 1
}

# Everything runs in the work folder's own home and runtime folder, with no session bus.
mkdir -m 700 "$work/home" "$work/runtime"
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER XDG_CURRENT_DESKTOP

# The server admits the holders of one cookie, written as an entry for every display
# (FamilyWild), and writes the number of the free display that it took into the file display.
{
    printf '\377\377\0\0\0\0\0\022MIT-MAGIC-COOKIE-1\0\020'
    head -c 16 /dev/urandom
} >"$work/authority"
export XAUTHORITY=$work/authority
Xvfb -displayfd 3 -auth "$work/authority" -nolisten tcp -noreset -screen 0 1024x768x24 \
    3>"$work/display" >"$work/Xvfb.log" 2>&1 </dev/null &
pids+=($!)
waitFor grep -q . "$work/display"
display=$(head -n1 "$work/display")
export DISPLAY=":$display"

openbox --sm-disable --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 </dev/null &
pids+=($!)
waitFor test -e "$work/openbox-ready"

cat >"$work/fonts.conf" <<FONTS
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <edit name="family" mode="prepend" binding="strong"><string>DejaVu Sans</string></edit>
  </match>
</fontconfig>
FONTS
env -u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE -u QT_FONT_DPI QT_QPA_PLATFORM=xcb \
    QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1 QT_ENABLE_HIGHDPI_SCALING=0 \
    FONTCONFIG_FILE="$work/fonts.conf" "$program" >"$work/Vantrel.log" 2>&1 </dev/null &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vantrel ')
# openbox gives the new window the focus.
active() {
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]
}
waitFor active
xdotool type --delay 10 "$url"
xdotool key Tab

# The window manager's frame around the window: its ancestor that is a child of the root.
frame=$window
while true; do
    parent=$(xwininfo -tree -id "$frame" | awk '/^ *Parent window id:/ {print $4}')
    if xwininfo -tree -id "$parent" | grep -q '^ *Parent window id: .*(the root window)'; then
        frame=$parent
        break
    fi
    if xwininfo -id "$parent" | grep -q '(the root window)'; then
        break
    fi
    frame=$parent
done

# The picture, once it has stayed the same for a second (the window has its size and has painted
# what it was given): the frame's part of the screen, as the screen shows it (xwd of the frame
# window alone leaves out how openbox draws an active title bar).
take() {
    local left top width height
    read -r left top width height < <(xwininfo -id "$frame" | awk '
        /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF } /Border width:/ { b = $NF }
        END { print x - b, y - b, w + 2 * b, h + 2 * b }')
    xwd -silent -root | xwdtopnm 2>/dev/null |
        pnmcut -left "$left" -top "$top" -width "$width" -height "$height" |
        pnmtopng -compression 9 >"$1"
}
take "$work/before.png"
same=0
settled() {
    take "$work/after.png"
    if cmp -s "$work/before.png" "$work/after.png"; then
        same=$((same + 1))
    else
        same=0
        mv "$work/after.png" "$work/before.png"
    fi
    [ "$same" -ge 10 ]
}
waitFor settled
mkdir -p "$(dirname "$output")"
mv "$work/after.png" "$output"
echo "$output: $(pngtopnm "$output" | pnmfile | sed 's/^[^,]*, //')"
