#!/usr/bin/env bash
# The real program on a private X server and sound server, driven as a user
# drives it: open a sound file, play it (the sound server hears it), select
# with the mouse and cut, save as MP3 through the SAVE menu and the file
# chooser, then close with unsaved work (Cancel keeps it open, Close ends it).
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-deck.XXXXXX)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$WORK/app.log" ] && tail -5 "$WORK/app.log"; exit 1; }

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || { echo "no sound server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME"
"$HERE/xwin.py" atoms || fail "no X server to talk to"

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=6" -af volume=0.5 -ac 2 -ar 48000 "$WORK/tone.wav" \
    || fail "no test tone"

"$APP" --settings "$WORK/lorikeet.settings" "$WORK/tone.wav" >"$WORK/app.log" 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 100); do
    wid="$(xdotool search --name "Lorikeet by Fernhollow - tone" 2>/dev/null | head -1)"
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "no window with the loaded take's name"
eval "$(xdotool getwindowgeometry --shell "$wid")"
title() { xdotool getwindowname "$wid"; }
# Face coordinates to the screen: the window shows the face at its natural size.
at() { echo "$((X + $1)) $((Y + $2))"; }
wait_title() { for _ in $(seq 1 100); do [ "$(title)" = "$1" ] && return 0; sleep 0.1; done; return 1; }

# A click on the waveform gives the window the keyboard (and places the playhead at the start).
xdotool mousemove $(at 47 480) click 1
sleep 0.3

# Space plays: the sound server's monitor hears the tone.
xdotool key space
parec -d speakers.monitor --format=float32le --rate=48000 --channels=2 --raw >"$WORK/heard.raw" &
rec=$!
sleep 1.5
kill "$rec"; wait "$rec" 2>/dev/null
xdotool key space
python3 - "$WORK/heard.raw" <<'PY' || fail "playing was not heard on the sound server"
import array, sys
a = array.array("f"); a.frombytes(open(sys.argv[1], "rb").read()[: 48000 * 8])
peak = max((abs(v) for v in a), default=0.0)
sys.exit(0 if peak > 0.02 else 1)  # the tone peaks at 0.0625
PY

# Select 1 s to 3 s (the view shows 6 s over 1108 px) and cut it.
xdotool mousemove $(at $((46 + 1108 / 6)) 480) mousedown 1 mousemove $(at 200 480) \
    mousemove $(at $((46 + 1108 * 3 / 6)) 480) mouseup 1
sleep 0.3
xdotool key Delete
wait_title "Lorikeet by Fernhollow - tone *" || fail "the cut left the title as '$(title)'"

# SAVE > MP3 - 192 kbps (the eighth format), then the chooser's suggested name with Return.
xdotool mousemove $(at $((48 + 10 * 71 + 33)) 720) click 1
sleep 0.6
for _ in $(seq 1 8); do xdotool key Down; done
xdotool key Return
sleep 1.5
xdotool key Return
out="$HOME/Music/Lorikeet/tone.mp3"
for _ in $(seq 1 100); do [ -s "$out" ] && wait_title "Lorikeet by Fernhollow - tone" && break; sleep 0.1; done
[ -s "$out" ] || fail "no MP3 was saved"
wait_title "Lorikeet by Fernhollow - tone" || fail "after saving the title is '$(title)'"
seconds="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")"
python3 -c "import sys; d=float(sys.argv[1]); sys.exit(0 if abs(d - 4.0) < 0.1 else 1)" "$seconds" \
    || fail "the saved file lasts $seconds s, not 4"
bitrate="$(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 "$out")"
[ "$bitrate" = "192000" ] || fail "the MP3's bit rate is $bitrate"

# Unsaved work: closing asks; Cancel keeps Lorikeet, Close ends it. (With no
# window manager the keyboard stays with the chooser's closed window: it is
# given back to the deck's.)
xdotool windowfocus "$wid"
xdotool mousemove $(at 480 66) click 1
sleep 0.3
xdotool key n
wait_title "Lorikeet by Fernhollow - tone *" || fail "normalizing left the title as '$(title)'"
"$HERE/xwin.py" close "$wid"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "closed without asking about unsaved work"
xdotool key Escape
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "Cancel closed Lorikeet"
"$HERE/xwin.py" close "$wid"
sleep 1
xdotool key Return
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Close did not end Lorikeet"
wait "$pid"; rc=$?
pid=""
[ $rc -eq 0 ] || fail "exit code $rc"
echo "ok"
