#!/usr/bin/env bash
# The real program on a private X server and sound server, driven as a user
# drives it: open a sound file through the LOAD menu and the file chooser,
# play it (the sound server hears it), select with the mouse and cut, save as
# MP3 through the SAVE menu; drag the fade-in handle, undo it and save again
# (the same file); record what the sound server plays; then close with
# unsaved work (Cancel keeps it open, Close ends it).
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-deck.XXXXXX)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
. "$HERE/e2e_lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || { echo "no sound server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME"
"$HERE/xwin.py" atoms || fail "no X server to talk to"

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=6" -af volume=0.5 -ac 2 -ar 48000 "$WORK/tone.wav" \
    || fail "no test tone"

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

# LOAD > "Open a sound file...", then the chooser: the file's path and Return.
xdotool mousemove $(at $((48 + 9 * 71 + 33)) 720) click 1
sleep 0.6
xdotool key Down Return
focus_window "Load a sound file" || fail "no chooser for LOAD"
sleep 0.3
# The framework's own chooser: a typed path and Return goes to the file's
# folder and picks it; Return again opens it.
click_file_box
xdotool key ctrl+a
xdotool type --delay 10 "$WORK/tone.wav"
xdotool key Return
sleep 0.4
xdotool key Return
wait_title "Lorikeet by Fernhollow - tone" || fail "after LOAD the title is '$(title)'"

# The keyboard back to the deck: its window, and a click on the face itself.
deck_keys() {
    xdotool windowfocus "$wid"
    xdotool mousemove $(at 480 66) click 1
    sleep 0.2
}
deck_keys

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
focus_window "Save the take" || fail "no chooser for SAVE"
sleep 0.3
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

# Drag the fade-in handle (top left of the waveform) in, undo it, and save
# again over the same file: the same bytes.
first="$(md5sum <"$out")"
deck_keys
xdotool mousemove $(at 46 401) mousedown 1 mousemove $(at 120 401) mousemove $(at 250 401) mouseup 1
wait_title "Lorikeet by Fernhollow - tone *" || fail "the fade-in drag left the title as '$(title)'"
xdotool key ctrl+z
sleep 0.3
ffmpeg -v error -f x11grab -video_size 1920x1080 -i $DISPLAY -frames:v 1 /tmp/e2e-undo.png -y
xdotool mousemove $(at $((48 + 10 * 71 + 33)) 720) click 1
sleep 0.6
for _ in $(seq 1 8); do xdotool key Down; done
xdotool key Return
focus_window "Save the take" || fail "no chooser for the second save"
sleep 0.3
xdotool key Return
sleep 0.3
xdotool key Return # the chooser's own question: overwrite
for _ in $(seq 1 100); do [ "$(md5sum <"$out")" != "" ] && [ "$(stat -c %Y "$out")" -ge 0 ] && break; sleep 0.1; done
sleep 1
[ "$(md5sum <"$out")" = "$first" ] || fail "saving after undo gave another file"

# REC records what the sound server plays: a tone played into the null sink.
deck_keys
paplay -d speakers "$WORK/tone.wav" &
player=$!
sleep 0.5
xdotool key r
sleep 2.5
xdotool key Escape Escape
kill "$player" 2>/dev/null; wait "$player" 2>/dev/null
takes="$HOME/.local/share/Fernhollow/Lorikeet/Takes"
take="$(ls -t "$takes"/*.wav 2>/dev/null | head -1)"
[ -n "$take" ] || fail "no take file in $takes"
length="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$take")"
# REC keeps the half minute it heard before (by default) and what came after.
python3 -c "import sys; d=float(sys.argv[1]); sys.exit(0 if 2.0 < d < 40.0 else 1)" "$length" \
    || fail "the take lasts $length s"
peak="$(ffmpeg -hide_banner -nostats -i "$take" -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(.*\) dB/\1/p')"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > -40 else 1)" "${peak:--99}" || fail "the take is silent ($peak dB)"

# The recording is unsaved work: closing asks; Cancel keeps Lorikeet, Close ends it.
"$HERE/xwin.py" close "$wid"
focus_window "^Lorikeet$" || fail "closed without asking about unsaved work"
sleep 0.3
xdotool key Escape
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "Cancel closed Lorikeet"
"$HERE/xwin.py" close "$wid"
focus_window "^Lorikeet$" || fail "no question the second time"
sleep 0.3
xdotool key Return
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Close did not end Lorikeet"
wait "$pid"; rc=$?
pid=""
[ $rc -eq 0 ] || fail "exit code $rc"

# A desktop session ending (SIGTERM) during a recording: nobody answers the
# question, so the recording is stopped cleanly, its take kept, and Lorikeet goes.
"$APP" --settings "$WORK/lorikeet.settings" >"$WORK/app2.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    wid="$(xdotool search --name "^Lorikeet by Fernhollow" 2>/dev/null | head -1)"
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "no window the second time"
deck_keys
paplay -d speakers "$WORK/tone.wav" &
player=$!
xdotool key r
sleep 1.5
before="$(ls "$takes"/*.wav | wc -l)"
kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIGTERM while recording"
wait "$pid"; rc=$?
pid=""
kill "$player" 2>/dev/null; wait "$player" 2>/dev/null
[ $rc -eq 0 ] || fail "exit code $rc after SIGTERM"
take="$(ls -t "$takes"/*.wav | head -1)"
[ "$(ls "$takes"/*.wav | wc -l)" -ge "$before" ] || fail "the take was lost"
errors="$(ffmpeg -v error -i "$take" -f null - 2>&1)"
[ -z "$errors" ] || fail "the kept take does not read cleanly: $errors"
length="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$take")"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 1.0 else 1)" "$length" || fail "the kept take lasts $length s"
echo "ok"
