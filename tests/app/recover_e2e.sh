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

start() { start_app app.log --settings "$WORK/lorikeet.settings"; }

# Record what the sound server plays, then kill Lorikeet mid-take (after
# three seconds of it).
start
focus_deck
paplay -d speakers "$WORK/tone.wav" &
player=$!
wait_for "the tone on the sound server" plays_on_server "$player"
xdotool key r
wait_for "a take being recorded" take_grows_from
wait_for "three seconds more in the take" take_grows 144000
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
taken_up() { [ ! -f "$take.recording" ]; }
within "$E2E_TIMEOUT" taken_up || fail "the unfinished take was not taken up"
[ "$(stat -c %s "$take")" = "$size" ] || fail "the take's length changed from $size to $(stat -c %s "$take") bytes"
frames="$(take_frames "$take")"
if [ -z "$frames" ] || [ "$frames" -le 48000 ]; then fail "the take holds ${frames:-no} frames"; fi
probed="$(ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 "$take")"
[ "$probed" = "$frames" ] || fail "the header says $probed frames, the file holds $frames"
errors="$(ffmpeg -v error -i "$take" -f null - 2>&1)"
[ -z "$errors" ] || fail "the take does not read cleanly: $errors"
peak="$(ffmpeg -hide_banner -nostats -i "$take" -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(.*\) dB/\1/p')"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > -40 else 1)" "${peak:--99}" || fail "the take is silent ($peak dB)"

# One press on the status line (over the meters) loads it.
focus_deck
click 880 65
name="$(basename "$take" .wav)"
wait_title "Lorikeet by Fernhollow - $name" || fail "after a press on the status line the title is '$(title)'"

kill -TERM "$pid"
within "$E2E_TIMEOUT" ended "$pid" || fail "still running ${E2E_TIMEOUT} s after SIGTERM"
wait "$pid"; rc=$?
pid=""
[ $rc -eq 0 ] || fail "exit code $rc"
echo "ok"
