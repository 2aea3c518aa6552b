#!/usr/bin/env bash
# The real program on a private X server, opened on a sound file whose name
# mixes scripts and punctuation: the window manager's title (as xdotool reads
# it) holds every character of the name.
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-title.XXXXXX)"
. "$HERE/e2e_lib.sh"
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME"
"$HERE/xwin.py" atoms || fail "no X server to talk to"

name="Café – 東京の夜 “Мария”"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -ar 48000 "$WORK/$name.wav" || fail "no test tone"

start_app app.log --settings "$WORK/lorikeet.settings" "$WORK/$name.wav"
wait_title "Lorikeet by Fernhollow - $name" || fail "the title is '$(title)'"
stop_app "Lorikeet did not close"
echo "ok"
