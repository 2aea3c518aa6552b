#!/usr/bin/env bash
# The multitrack deck and the album, driven as a user drives them on a
# private X server and sound server: switch to ADVANCED, add a track, load a
# sound file as a new one, mute track 1, save the mix with its stems (the mix
# and one file per audible track, judged by ffprobe), save the whole tape,
# open it again from the command line and save it once more over itself
# (the same tracks, read back by lorikeet-cli); then an album: find three
# songs, name them in their panel, save them as MP3 into a chosen folder and
# read the tags back with mutagen.
#
# The chooser is the framework's own in every step (open, save, the
# overwrite question, a folder): zenity is hidden from the program here.
set -u
APP="$1"
CLI="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-advanced.XXXXXX)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
. "$HERE/e2e_lib.sh"

[ -n "${DISPLAY:-}" ] || { echo "no X server"; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || { echo "no sound server"; exit 77; }
export HOME="$WORK/home"
mkdir -p "$HOME" "$WORK/out" "$WORK/albums"
"$HERE/xwin.py" atoms || fail "no X server to talk to"

tone() { ffmpeg -v error -f lavfi -i "sine=frequency=$1:duration=$2" -af volume=4 -ac 2 -ar 48000 "$3" -y; }
tone 440 6 "$WORK/tone.wav" && tone 660 4 "$WORK/tone2.wav" || fail "no test tones"
# Three songs of 25 s with 3 s of silence between them.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=25" -f lavfi -i "sine=frequency=550:duration=25" \
    -f lavfi -i "sine=frequency=660:duration=25" -f lavfi -i "anullsrc=r=48000:cl=stereo" -filter_complex \
    "[0]volume=4,aformat=channel_layouts=stereo:sample_rates=48000[a];[1]volume=4,aformat=channel_layouts=stereo:sample_rates=48000[b];[2]volume=4,aformat=channel_layouts=stereo:sample_rates=48000[c];[3]atrim=duration=3,asplit[g1][g2];[a][g1][b][g2][c]concat=n=5:v=0:a=1" \
    "$WORK/album.wav" -y || fail "no album recording"

# The framework's own chooser: zenity is hidden from the program.
hide_choosers zenity
start() { # settings file, log name, then the file to open
    start_app "$2" --settings "$WORK/$1" "$3"
}
wait_file() { within "$E2E_TIMEOUT" file_written "$1"; }
face_is() { geometry; [ "$WIDTH" = "$1" ]; }
quit() { stop_app "$1"; }
# The keys of the multitrack face.
LOAD_KEY="$((48 + 9 * 71 + 33)) 776"
SAVE_KEY="$((48 + 10 * 71 + 33)) 776"

# ADVANCED: the multitrack face, 1500 x 846 (the switch waits for the file to be in).
start a.settings app1.log "$WORK/tone.wav"
wait_title "Lorikeet by Fernhollow - tone" || fail "after opening the title is '$(title)'"
wait_playable
focus_deck
click 540 37
within "$E2E_TIMEOUT" face_is 1500 || fail "ADVANCED left the window $WIDTH wide"

# + ADD TRACK under the three rows, then LOAD > "Add a sound file as a new track...": track 5.
click 110 609
open_menu click $LOAD_KEY
menu_keys Down Down Down Return
choose_file "Load a sound file" open "$WORK/tone2.wav"
echo "the chooser: $chooser_kind"
focus_deck

# M on track 1, then SAVE > the mix and each track > WAV 24-bit (SAVE waits
# for the new track's file to be in).
click 97 375
open_menu_when_ready click $SAVE_KEY
open_submenu Down Down Right
menu_keys Return
choose_file "Save the mix and each track" save "$WORK/out/Session.wav"
# Track 1 muted, the master as it came: the mix is track 5's stem, sample for
# sample, once both are written.
pcm() { ffmpeg -v error -i "$1" -f s24le - 2>/dev/null | md5sum; }
stems_written() {
    [ -s "$WORK/out/Session.wav" ] && [ -s "$WORK/out/Session - Track 5.wav" ] \
        && [ "$(pcm "$WORK/out/Session.wav")" = "$(pcm "$WORK/out/Session - Track 5.wav")" ]
}
within "$E2E_TIMEOUT" stems_written \
    || fail "no mix equal to the one audible track's stem: $(ls "$WORK/out")"
files="$(cd "$WORK/out" && ls)"
[ "$files" = "$(printf 'Session - Track 5.wav\nSession.wav')" ] || fail "the stems save wrote: $files"
for f in "$WORK"/out/*.wav; do
    codec="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$f")"
    [ "$codec" = pcm_s24le ] || fail "$f is $codec"
done

# SAVE > "The whole tape..." (once the stems are done).
open_menu_when_ready click $SAVE_KEY
menu_keys Down Down Down Return
choose_file "Save the whole tape" save "$WORK/out/Session.lorikeet"
wait_file "$WORK/out/Session.lorikeet" || fail "no tape file"
wait_title "Lorikeet by Fernhollow - Session" || fail "after saving the tape the title is '$(title)'"
quit "a saved tape still asked before closing"

# The tape opened again from the command line, and saved again over itself
# (the chooser asks in its own box; Overwrite): the same tracks.
tracks() { "$CLI" info "$1" 2>/dev/null | tail -n +2; }
first="$(tracks "$WORK/out/Session.lorikeet")"
echo "$first" | grep -q '1. Track 1: take "tone".*muted' || fail "track 1 as saved: $first"
echo "$first" | grep -q '5. Track 5: take "tone2"' || fail "track 5 as saved: $first"
[ "$(echo "$first" | grep -c 'Track')" = 5 ] || fail "not five tracks: $first"
written="$(stat -c %.9Y "$WORK/out/Session.lorikeet")"
start a.settings app2.log "$WORK/out/Session.lorikeet"
wait_title "Lorikeet by Fernhollow - Session" || fail "the reopened tape's title is '$(title)'"
within "$E2E_TIMEOUT" face_is 1500 || fail "a tape opened on a face $WIDTH wide"
focus_deck
open_menu_when_ready click $SAVE_KEY
menu_keys Down Down Down Return
choose_file "Save the whole tape" save "$WORK/out/Session.lorikeet" replace
saved_again() {
    [ "$(stat -c %.9Y "$WORK/out/Session.lorikeet")" != "$written" ] \
        && [ "$(tracks "$WORK/out/Session.lorikeet")" = "$first" ]
}
within "$E2E_TIMEOUT" saved_again || fail "the tape saved again has other tracks: $(tracks "$WORK/out/Session.lorikeet")"
quit "the reopened tape asked before closing"

# An album: find the songs (gaps of a second), name them, save them as MP3 320.
start b.settings app3.log "$WORK/album.wav"
wait_title "Lorikeet by Fernhollow - album" || fail "the album's title is '$(title)'"
wait_playable
focus_deck
ALBUM_KEY="873 626"
open_menu_when_ready click $ALBUM_KEY
menu_keys Down Return
# "Name the songs..." opens its panel over the waveform's ruler, above ALBUM;
# its heading there says the panel is up.
heading() {
    geometry
    ffmpeg -v error -f x11grab -video_size 150x24 -i "$DISPLAY+$((X + 616)),$((Y + 368))" -frames:v 1 \
        -f rawvideo - 2>/dev/null | md5sum
}
heading_changed() { [ "$(heading)" != "$1" ]; }
ruler="$(heading)"
open_menu_when_ready click $ALBUM_KEY
menu_keys Down Down Down Down Down Down Return
wait_for "the song names panel" heading_changed "$ruler"
xdotool key ctrl+a
xdotool type --delay 5 "Night Drive"
xdotool key Tab
xdotool type --delay 5 "The Lorikeets"
for song in "Harbour Lights" "Paper Boats" "Last Tram"; do
    xdotool key Tab
    xdotool type --delay 5 "$song"
    xdotool key Tab
done
click 480 62 # a click on the face closes the panel (ALBUM waits until it has)
open_menu_when_ready click $ALBUM_KEY
open_submenu Down Down Down Down Down Down Down Right
menu_keys Down Down Down Down Down Return # WAV 24, 16, 32, FLAC 16, 24, MP3 320
choose_file "Where to put the album folder .Night Drive. .MP3 320 kbps." folder "$WORK/albums"
album="$WORK/albums/Night Drive"
album_written() {
    /usr/bin/python3 - "$album" <<'PY'
import glob, os, sys
import mutagen
files = sorted(glob.glob(os.path.join(sys.argv[1], "*")))
want = ["01 - Harbour Lights.mp3", "02 - Paper Boats.mp3", "03 - Last Tram.mp3"]
if [os.path.basename(f) for f in files] != want:
    sys.exit("files: %s" % files)
for n, f in enumerate(files, 1):
    tags = mutagen.File(f, easy=True)
    if tags is None:
        sys.exit("%s: not readable yet" % f)
    got = {k: tags[k][0] for k in ("title", "album", "albumartist", "tracknumber") if k in tags}
    title = want[n - 1][5:-4]
    if got.get("title") != title or got.get("album") != "Night Drive" or got.get("albumartist") != "The Lorikeets" \
            or got.get("tracknumber", "").split("/")[0] != str(n):
        sys.exit("%s: %s" % (f, got))
    # Each song runs from divider to divider, in the middle of the gaps.
    if not 24.0 < tags.info.length < 30.0 or tags.info.bitrate != 320000:
        sys.exit("%s: %.1f s at %d" % (f, tags.info.length, tags.info.bitrate))
PY
}
# The album is judged once its three files are whole; the last judgement says what was wrong.
within "$E2E_TIMEOUT" album_written 2>/dev/null || fail "the album's files and tags: $(album_written 2>&1)"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
echo "ok"
