#!/usr/bin/env bash
# Batch Convert driven as a user drives it on a private X server: LOAD >
# "Batch Convert files...", ADD FOLDER with a folder of mixed files (made by
# other encoders, one of them not sound at all), FLAC 24-bit, CONVERT ALL:
# every output passes flac -t. Then a second, longer run: closing Lorikeet
# during it asks, and Cancel leaves the conversion running to its end.
#
# The folder chooser is zenity's GTK chooser where zenity is installed
# (scripts/setup --tests installs it), else the framework's own.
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

start_app app.log --settings "$WORK/lorikeet.settings"
focus_deck

# LOAD > "Batch Convert files..." (after Open, Earlier takes and the takes folder).
open_menu click $((48 + 9 * 71 + 33)) 720
menu_keys Down Down Down Down Return
wait_box "Batch Convert - Lorikeet"
batch="$box"
focus "$batch"
# The panel fills the window: its top keys sit from its top, the rest from its foot.
batch_at() {
    eval "$(xdotool getwindowgeometry --shell "$batch" | sed 's/^/B/')"
    xdotool mousemove $((BX + $1)) $((BY + $2)) click 1
}
key() { batch_at "$1" "$2"; }
foot_key() {
    eval "$(xdotool getwindowgeometry --shell "$batch" | sed 's/^/B/')"
    batch_at "$1" $((BHEIGHT - $2))
}

# ADD FOLDER..., then the chooser takes the folder.
add_folder() {
    focus "$batch"
    # A click that lands while the window still settles on a busy machine is
    # lost: it is given again while no chooser shows.
    for _ in 1 2 3; do
        key 192 89
        within 10 find_chooser "Add a folder of sound files" && break
    done
    choose_file "Add a folder of sound files" folder "$1"
    echo "the chooser: $chooser_kind"
    focus "$batch"
}
# CONVERT ALL waits while the files are still being added: pressed again
# until the first of the files it names appears (a press during a run does nothing).
convert_all() { # the first output expected
    local end=$((SECONDS + E2E_TIMEOUT))
    until foot_key 639 33 && within 3 file_written "$1"; do
        [ "$SECONDS" -ge "$end" ] && fail "CONVERT ALL made no $1 in ${E2E_TIMEOUT} s"
    done
}
add_folder "$WORK/mixed"

# FORMAT: the list opens at MP3; the one above it is FLAC 24-bit. Then CONVERT ALL.
open_menu foot_key 165 156 # FORMAT (168 px above the foot, 24 high)
menu_keys Up Return
out="$HOME/Music/Lorikeet Converted"
convert_all "$out/a.flac"
want="$(printf 'a.flac\nb: one.flac\nc.flac\nd.flac\n東京.flac')"
all_converted() {
    [ "$(cd "$out" 2>/dev/null && ls | sort)" = "$want" ] || return 1
    local f
    for f in "$out"/*.flac; do flac -t -s "$f" 2>/dev/null || return 1; done
}
within "$E2E_TIMEOUT" all_converted || fail "the batch made: $(cd "$out" && ls | sort) (or flac -t refuses one)"
for f in "$out"/*.flac; do
    bits="$(ffprobe -v error -select_streams a:0 -show_entries stream=bits_per_raw_sample -of csv=p=0 "$f")"
    [ "$bits" = 24 ] || fail "$f has $bits bits"
done

# A longer batch: closing Lorikeet while it converts asks first; Cancel keeps both going.
for n in 1 2 3 4; do
    ffmpeg -v error -f lavfi -i "sine=frequency=$((200 + 50 * n)):duration=150" -ac 2 -ar 48000 \
        "$WORK/mixed/inner/long$n.wav" -y || fail "no long files"
done
add_folder "$WORK/mixed/inner"
convert_all "$out/long1.flac"
"$HERE/xwin.py" close "$wid"
wait_box "Lorikeet"
focus "$box"
xdotool key Escape
wait_for "the question to go" gone "$box"
alive "$pid" || fail "Cancel closed Lorikeet"
# The batch carries on to its end: the four long files, whole.
long_converted() {
    local n
    for n in 1 2 3 4; do flac -t -s "$out/long$n.flac" 2>/dev/null || return 1; done
}
within "$E2E_TIMEOUT" long_converted || fail "the batch did not finish after Cancel: $(cd "$out" && ls)"
alive "$pid" || fail "Lorikeet ended during the batch"
echo "ok"
