#!/usr/bin/env bash
# The real program on a private X server and sound server, driven as a user
# drives it: open a sound file through the LOAD menu and the file chooser,
# play it (the sound server hears it), select with the mouse and cut, save as
# MP3 through the SAVE menu; drag the fade-in handle, undo it and save again
# over the same file (the chooser asks; Replace); record what the sound
# server plays; then close with unsaved work (Cancel keeps it open, Close
# ends it).
#
# The chooser is the one most desktops show: zenity's GTK chooser where zenity
# is installed (scripts/setup --tests installs it), else the framework's own.
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-deck.XXXXXX)"
player=""
. "$HERE/e2e_lib.sh"
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    [ -n "$player" ] && kill "$player" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || { echo "no sound server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME"
"$HERE/xwin.py" atoms || fail "no X server to talk to"
takes="$HOME/.local/share/Fernhollow/Lorikeet/Takes"

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=6" -af volume=0.5 -ac 2 -ar 48000 "$WORK/tone.wav" \
    || fail "no test tone"

start_app app.log --settings "$WORK/lorikeet.settings"
wait_title "Lorikeet by Fernhollow" || fail "the first title is '$(title)'"

# LOAD > "Open a sound file...", then the chooser.
LOAD_KEY="$((48 + 9 * 71 + 33)) 720"
SAVE_KEY="$((48 + 10 * 71 + 33)) 720"
focus_deck
open_menu click $LOAD_KEY
menu_keys Down Return
choose_file "Load a sound file" open "$WORK/tone.wav"
wait_title "Lorikeet by Fernhollow - tone" || fail "after LOAD the title is '$(title)'"
echo "the chooser: $chooser_kind"
wait_playable

# Space plays: the sound server's monitor hears the tone; Space again stops it.
focus_deck
xdotool key space
hears_sound || fail "playing was not heard on the sound server"
xdotool key space
hears_silence || fail "Space did not stop playing"

# Select 1 s to 3 s (the view shows 6 s over 1108 px) and cut it.
xdotool mousemove $(at $((46 + 1108 / 6)) 480) mousedown 1 mousemove $(at 200 480) \
    mousemove $(at $((46 + 1108 * 3 / 6)) 480) mouseup 1
xdotool key Delete
wait_title "Lorikeet by Fernhollow - tone *" || fail "the cut left the title as '$(title)'"

# SAVE > MP3 - 192 kbps (the eighth format), then the chooser's suggested name.
out="$HOME/Music/Lorikeet/tone.mp3"
open_menu click $SAVE_KEY
menu_keys Down Down Down Down Down Down Down Down Return
choose_file "Save the take" save ""
wait_for "the MP3 to be written" file_written "$out"
wait_title "Lorikeet by Fernhollow - tone" || fail "after saving the title is '$(title)'"
seconds="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")"
python3 -c "import sys; d=float(sys.argv[1]); sys.exit(0 if abs(d - 4.0) < 0.1 else 1)" "$seconds" \
    || fail "the saved file lasts $seconds s, not 4"
bitrate="$(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 "$out")"
[ "$bitrate" = "192000" ] || fail "the MP3's bit rate is $bitrate"

# Drag the fade-in handle (top left of the waveform) in, undo it, and save
# again over the same file (the chooser asks; Replace): the same bytes.
first="$(md5sum <"$out")"
written="$(stat -c %.9Y "$out")"
focus_deck
xdotool mousemove $(at 46 401) mousedown 1 mousemove $(at 120 401) mousemove $(at 250 401) mouseup 1
wait_title "Lorikeet by Fernhollow - tone *" || fail "the fade-in drag left the title as '$(title)'"
xdotool key ctrl+z
open_menu click $SAVE_KEY
menu_keys Down Down Down Down Down Down Down Down Return
choose_file "Save the take" save "$out" replace
written_again() { [ "$(stat -c %.9Y "$out")" != "$written" ] && [ "$(md5sum <"$out")" = "$first" ]; }
within "$E2E_TIMEOUT" written_again || fail "saving after undo gave another file (or none)"

# REC records what the sound server plays: a tone played into the null sink.
focus_deck
paplay -d speakers "$WORK/tone.wav" &
player=$!
wait_for "the tone on the sound server" plays_on_server "$player"
xdotool key r
wait_for "a take being recorded" take_grows_from
wait_for "two seconds more in the take" take_grows 96000
xdotool key Escape Escape
take="$take_start"
recorded() { [ ! -f "$take.recording" ]; }
wait_for "the take to be finished" recorded
kill "$player" 2>/dev/null
wait "$player" 2>/dev/null
player=""
length="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$take")"
# REC keeps the half minute it heard before (by default) and what came after.
python3 -c "import sys; d=float(sys.argv[1]); sys.exit(0 if 2.0 < d < 40.0 else 1)" "$length" \
    || fail "the take lasts $length s"
peak="$(ffmpeg -hide_banner -nostats -i "$take" -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(.*\) dB/\1/p')"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > -40 else 1)" "${peak:--99}" || fail "the take is silent ($peak dB)"

# The recording is unsaved work: closing asks; Cancel (Escape) keeps
# Lorikeet, Close (Return) ends it.
"$HERE/xwin.py" close "$wid"
wait_box "Lorikeet"
focus "$box"
xdotool key Escape
wait_for "the question to go" gone "$box"
alive "$pid" || fail "Cancel closed Lorikeet"
"$HERE/xwin.py" close "$wid"
wait_box "Lorikeet"
focus "$box"
xdotool key Return
within "$E2E_TIMEOUT" ended "$pid" || fail "Close did not end Lorikeet"
wait "$pid"
rc=$?
pid=""
[ $rc -eq 0 ] || fail "exit code $rc"

# A desktop session ending (SIGTERM) during a recording: nobody answers the
# question, so the recording is stopped cleanly, its take kept, and Lorikeet goes.
before="$(ls "$takes"/*.wav | wc -l)"
start_app app2.log --settings "$WORK/lorikeet.settings"
focus_deck
paplay -d speakers "$WORK/tone.wav" &
player=$!
wait_for "the tone on the sound server" plays_on_server "$player"
xdotool key r
new_take() { [ "$(newest_take)" != "$take" ] && take_grows_from; }
wait_for "a new take being recorded" new_take
wait_for "a second more in the new take" take_grows 48000
kill -TERM "$pid"
within "$E2E_TIMEOUT" ended "$pid" || fail "still running ${E2E_TIMEOUT} s after SIGTERM while recording"
wait "$pid"
rc=$?
pid=""
kill "$player" 2>/dev/null
wait "$player" 2>/dev/null
player=""
[ $rc -eq 0 ] || fail "exit code $rc after SIGTERM"
take="$take_start"
[ "$(ls "$takes"/*.wav | wc -l)" -gt "$before" ] || fail "the take was lost"
[ -f "$take.recording" ] && fail "the take stopped by SIGTERM still has its marker"
errors="$(ffmpeg -v error -i "$take" -f null - 2>&1)"
[ -z "$errors" ] || fail "the kept take does not read cleanly: $errors"
length="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$take")"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 1.0 else 1)" "$length" || fail "the kept take lasts $length s"
echo "ok"
