#!/usr/bin/env bash
# The real program killed outright (SIGKILL) while recording, then started
# again: the take it was writing is made readable to its last whole frame in
# place (never shortened), and a press on the status line, which offers it,
# loads it.
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-recover.XXXXXX)"
pid=""
player=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    [ -n "$player" ] && kill "$player" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
. "$HERE/e2e_lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || { echo "no sound server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME"
"$HERE/xwin.py" atoms || fail "no X server to talk to"
takes="$HOME/.local/share/Fernhollow/Lorikeet/Takes"

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=10" -af volume=0.5 -ac 2 -ar 48000 "$WORK/tone.wav" \
    || fail "no test tone"

wid=""
start() {
    "$APP" --settings "$WORK/lorikeet.settings" >"$WORK/app.log" 2>&1 &
    pid=$!
    wid=""
    for _ in $(seq 1 100); do
        wid="$(xdotool search --name "^Lorikeet by Fernhollow$" 2>/dev/null | head -1)"
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || fail "no window"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
}

# Record what the sound server plays, then kill Lorikeet mid-take.
start
xdotool windowfocus "$wid"
xdotool mousemove $(at 480 66) click 1
sleep 0.2
paplay -d speakers "$WORK/tone.wav" &
player=$!
sleep 0.5
xdotool key r
sleep 4.5
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=""
kill "$player" 2>/dev/null; wait "$player" 2>/dev/null
player=""

take="$(ls -t "$takes"/*.wav 2>/dev/null | head -1)"
[ -n "$take" ] || fail "no take file in $takes"
[ -f "$take.recording" ] || fail "the take being recorded has no marker"
size="$(stat -c %s "$take")"

# Started again: the take's header says what the file holds, and nothing was cut off.
start
for _ in $(seq 1 50); do [ -f "$take.recording" ] || break; sleep 0.1; done
[ -f "$take.recording" ] && fail "the unfinished take was not taken up"
[ "$(stat -c %s "$take")" = "$size" ] || fail "the take's length changed from $size to $(stat -c %s "$take") bytes"
frames="$(python3 - "$take" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
at, align = 12, 0
while at + 8 <= len(b):
    cid, n = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
    if cid == b"fmt ":
        align = struct.unpack("<H", b[at + 20:at + 22])[0]
    if cid == b"data":
        print((len(b) - at - 8) // align)
        break
    at += 8 + n + (n & 1)
PY
)"
if [ -z "$frames" ] || [ "$frames" -le 48000 ]; then fail "the take holds ${frames:-no} frames"; fi
probed="$(ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 "$take")"
[ "$probed" = "$frames" ] || fail "the header says $probed frames, the file holds $frames"
errors="$(ffmpeg -v error -i "$take" -f null - 2>&1)"
[ -z "$errors" ] || fail "the take does not read cleanly: $errors"
peak="$(ffmpeg -hide_banner -nostats -i "$take" -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(.*\) dB/\1/p')"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > -40 else 1)" "${peak:--99}" || fail "the take is silent ($peak dB)"

# One press on the status line (over the meters) loads it.
xdotool windowfocus "$wid"
xdotool mousemove $(at 880 65) click 1
name="$(basename "$take" .wav)"
wait_title "Lorikeet by Fernhollow - $name" || fail "after a press on the status line the title is '$(title)'"

kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIGTERM"
wait "$pid"; rc=$?
pid=""
[ $rc -eq 0 ] || fail "exit code $rc"
echo "ok"
