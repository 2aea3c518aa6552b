#!/usr/bin/env bash
# Batch Convert driven as a user drives it on a private X server: LOAD >
# "Batch Convert files...", ADD FOLDER with a folder of mixed files (made by
# other encoders, one of them not sound at all), FLAC 24-bit, CONVERT ALL:
# every output passes flac -t. Then a second, longer run: closing Lorikeet
# during it asks, and Cancel leaves the conversion running.
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-batch.XXXXXX)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
. "$HERE/e2e_lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME" "$WORK/mixed/inner"
"$HERE/xwin.py" atoms || fail "no X server to talk to"

# Files as other programs write them: 16-bit WAV at 44.1 kHz, an MP3 whose
# name holds a colon, mono FLAC at 22.05 kHz, Ogg Vorbis, a name in Japanese,
# and a text file that is no sound at all.
cd "$WORK/mixed" || fail "no folder"
sine() { ffmpeg -v error -f lavfi -i "sine=frequency=$1:duration=$2" "${@:3}" -y; }
sine 300 6 -ac 2 -ar 44100 a.wav && sine 400 6 -ac 2 -ar 48000 -c:a libmp3lame -b:a 192k "./b: one.mp3" \
    && sine 500 6 -ac 1 -ar 22050 -c:a flac c.flac && sine 600 6 -ac 2 -c:a libvorbis d.ogg \
    && sine 700 6 -ac 2 -ar 48000 "東京.wav" || fail "no test files"
echo "not a sound" >notes.txt
cd - >/dev/null

wid=""
"$APP" --settings "$WORK/lorikeet.settings" >"$WORK/app.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    wid="$(xdotool search --onlyvisible --name "^Lorikeet by Fernhollow" 2>/dev/null | head -1)"
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "no window"
sleep 1
wid="$(xdotool search --onlyvisible --name "^Lorikeet by Fernhollow" 2>/dev/null | head -1)"
eval "$(xdotool getwindowgeometry --shell "$wid")"

# LOAD > "Batch Convert files..." (after Open, Earlier takes and the takes folder).
xdotool mousemove $(at $((48 + 9 * 71 + 33)) 720) click 1
sleep 0.6
xdotool key Down Down Down Down Return
batch=""
for _ in $(seq 1 50); do
    batch="$(xdotool search --onlyvisible --name "^Batch Convert - Lorikeet$" 2>/dev/null | head -1)"
    [ -n "$batch" ] && break
    sleep 0.1
done
[ -n "$batch" ] || fail "no Batch Convert window"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$batch" | sed 's/^/B/')"
# The panel fills the window: its top keys sit from its top, the rest from its foot.
key() { xdotool mousemove $((BX + $1)) $((BY + $2)) click 1; }
foot_key() { xdotool mousemove $((BX + $1)) $((BY + BHEIGHT - $2)) click 1; }

# ADD FOLDER..., then the chooser: the folder's path, Return goes into it, its Open key takes it.
add_folder() {
    xdotool windowfocus "$batch"
    key 192 89
    chooser=""
    for _ in $(seq 1 50); do
        chooser="$(xdotool search --onlyvisible --name "^Add a folder of sound files$" 2>/dev/null | head -1)"
        [ -n "$chooser" ] && break
        sleep 0.1
    done
    [ -n "$chooser" ] || fail "no chooser for ADD FOLDER"
    xdotool windowfocus "$chooser"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$chooser" | sed 's/^/D/')"
    xdotool mousemove $((DX + DWIDTH / 2)) $((DY + DHEIGHT - 62)) click 1
    xdotool key ctrl+a
    xdotool type --delay 10 "$1"
    xdotool key Return
    sleep 0.5
    xdotool mousemove $((DX + DWIDTH - 56)) $((DY + DHEIGHT - 24)) click 1
    sleep 1.5
}
add_folder "$WORK/mixed"

# FORMAT: the list opens at MP3; the one above it is FLAC 24-bit. Then CONVERT ALL.
xdotool windowfocus "$batch"
foot_key 165 156 # FORMAT (168 px above the foot, 24 high)
sleep 0.8
xdotool key Up Return
sleep 0.3
foot_key 639 33 # CONVERT ALL
out="$HOME/Music/Lorikeet Converted"
for _ in $(seq 1 150); do
    [ "$(ls "$out"/*.flac 2>/dev/null | wc -l)" -ge 5 ] && break
    sleep 0.1
done
sleep 1
made="$(cd "$out" 2>/dev/null && ls | sort)"
want="$(printf 'a.flac\nb: one.flac\nc.flac\nd.flac\n東京.flac')"
[ "$made" = "$want" ] || fail "the batch made: $made"
for f in "$out"/*.flac; do
    flac -t -s "$f" 2>/dev/null || fail "flac -t refuses $f"
    bits="$(ffprobe -v error -select_streams a:0 -show_entries stream=bits_per_raw_sample -of csv=p=0 "$f")"
    [ "$bits" = 24 ] || fail "$f has $bits bits"
done

# A longer batch: closing Lorikeet while it converts asks first; Cancel keeps both going.
for n in 1 2 3 4; do
    ffmpeg -v error -f lavfi -i "sine=frequency=$((200 + 50 * n)):duration=150" -ac 2 -ar 48000 \
        "$WORK/mixed/inner/long$n.wav" -y || fail "no long files"
done
add_folder "$WORK/mixed/inner"
xdotool windowfocus "$batch"
foot_key 639 33 # CONVERT ALL
sleep 0.5
"$HERE/xwin.py" close "$wid"
question=""
for _ in $(seq 1 50); do
    question="$(xdotool search --onlyvisible --name "^Lorikeet$" 2>/dev/null | head -1)"
    [ -n "$question" ] && break
    sleep 0.1
done
[ -n "$question" ] || fail "closing during a batch did not ask"
xdotool windowfocus "$question"
sleep 0.3
xdotool key Escape
sleep 1
kill -0 "$pid" 2>/dev/null || fail "Cancel closed Lorikeet"
echo "ok"
