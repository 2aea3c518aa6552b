#!/usr/bin/env bash
# The deck by keyboard alone, on a private X server and sound server: no
# mouse at all once the window is up. Right after start, Shift+Tab reaches
# LOAD (the last control the face offers with nothing loaded), Space opens
# its menu and the arrows and Return choose "Open a sound file..."; the file
# chooser opens the tone; Space plays it (the sound server hears it) and
# stops it; Ctrl+A and Delete cut everything, Ctrl+Z brings it back, N
# normalizes; Tab reaches the name badge and Space opens About, Escape closes
# it, and a shortcut still works after it: Ctrl+S opens SAVE, whose format
# the arrows and Return choose; the chooser saves the file, which ffprobe and
# ffmpeg judge (the whole six seconds, peaking at -1 dBFS).
#
# The chooser is zenity's GTK chooser where zenity is installed (scripts/setup
# --tests installs it): Ctrl+L or the name box, a typed path, Return. Without
# zenity the framework's own chooser opens; it starts with no control holding
# the keyboard, so there, and only there, one click puts the path in its file
# name box.
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-keys.XXXXXX)"
. "$HERE/e2e_lib.sh"
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || { echo "no sound server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME" "$WORK/out"
"$HERE/xwin.py" atoms || fail "no X server to talk to"

# A tone peaking at 0.5 (-6 dBFS): N can lift it to -1 dBFS within its limit.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=6" -af volume=4 -ac 2 -ar 48000 "$WORK/tone.wav" \
    || fail "no test tone"

# A part of the face on the screen, as a checksum of its pixels.
pixels() {
    geometry
    ffmpeg -v error -f x11grab -video_size "$3x$4" -i "$DISPLAY+$((X + $1)),$((Y + $2))" -frames:v 1 \
        -f rawvideo - 2>/dev/null | md5sum
}
# Where the About panel opens below the name badge: over the foot of the
# cassette, which nothing else changes while the deck stands still.
ABOUT_AREA="40 260 400 80"
about_changed() { [ "$(pixels $ABOUT_AREA)" != "$1" ]; }
about_back() { [ "$(pixels $ABOUT_AREA)" = "$1" ]; }

# Started: the window has the keyboard (as a window manager gives it to a
# new window) and nothing was clicked.
start_app app.log --settings "$WORK/lorikeet.settings"
wait_title "Lorikeet by Fernhollow" || fail "the first title is '$(title)'"
focus_deck

# The first keys: Shift+Tab from the face goes to its last control, which with
# nothing loaded is LOAD (SAVE and the knobs wait for a take); Space opens
# its menu. The chooser that "Open a sound file..." opens says it was LOAD.
open_menu xdotool key shift+Tab space
menu_keys Down Return
choose_file "Load a sound file" open "$WORK/tone.wav"
echo "the chooser: $chooser_kind"
wait_title "Lorikeet by Fernhollow - tone" || fail "after opening the title is '$(title)'"
wait_playable

# Space plays (the sound server's monitor hears the tone) and stops.
focus_deck
xdotool key space
hears_sound || fail "Space did not play (nothing on the sound server)"
xdotool key space
hears_silence || fail "Space did not stop playing"

# Ctrl+A selects the take and Delete cuts it all; Ctrl+Z brings it back
# (the saved file is whole); N turns it up to -1 dBFS at its loudest.
xdotool key ctrl+a Delete
wait_title "Lorikeet by Fernhollow - tone *" || fail "Ctrl+A and Delete left the title as '$(title)'"
xdotool key ctrl+z n

# A panel: Tab from the face goes to its first control, the name badge, and
# Space opens About over the cassette; Escape closes it.
shut="$(pixels $ABOUT_AREA)"
xdotool key Tab
xdotool key space
wait_for "the About panel to open" about_changed "$shut"
xdotool key Escape
wait_for "the About panel to close" about_back "$shut"

# A shortcut after the panel: Ctrl+S opens SAVE; FLAC 16-bit is its fourth
# format (after WAV 24-bit, 16-bit and 32-bit float).
out="$WORK/out/keys.flac"
open_menu xdotool key ctrl+s
menu_keys Down Down Down Down Return
choose_file "Save the take" save "$out"
wait_for "the FLAC file" file_written "$out"
wait_title "Lorikeet by Fernhollow - keys" || fail "after saving the title is '$(title)'"

codec="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$out")"
[ "$codec" = "flac,48000,2" ] || fail "the saved file is $codec, not 48 kHz stereo FLAC"
seconds="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")"
python3 -c "import sys; d=float(sys.argv[1]); sys.exit(0 if abs(d - 6.0) < 0.02 else 1)" "$seconds" \
    || fail "the saved file lasts $seconds s, not the whole 6 s"
peak="$(ffmpeg -hide_banner -nostats -i "$out" -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(.*\) dB/\1/p')"
python3 -c "import sys; sys.exit(0 if abs(float(sys.argv[1]) + 1.0) < 0.15 else 1)" "${peak:--99}" \
    || fail "the saved file peaks at $peak dB, not -1 dB (N)"

kill -TERM "$pid"
within "$E2E_TIMEOUT" ended "$pid" || fail "still running ${E2E_TIMEOUT} s after SIGTERM"
wait "$pid"
rc=$?
pid=""
[ $rc -eq 0 ] || fail "exit code $rc"
echo "ok"
