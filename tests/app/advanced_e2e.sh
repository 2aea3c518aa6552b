#!/usr/bin/env bash
# The multitrack deck and the album, driven as a user drives them on a
# private X server and sound server: switch to ADVANCED, add a track, load a
# sound file as a new one, mute track 1, save the mix with its stems (the mix
# and one file per audible track, judged by ffprobe), save the whole tape,
# open it again from the command line and save it once more (the same
# tracks, read back by lorikeet-cli); then an album: find three songs, name
# them in their panel, save them as MP3 and read the tags back with mutagen.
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

wid=""
start() { # settings file, log name, then the file to open
    # The window of a program that has just quit may linger a moment.
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name "^Lorikeet by Fernhollow" >/dev/null 2>&1 || break
        sleep 0.1
    done
    "$APP" --settings "$WORK/$1" "$3" >"$WORK/$2" 2>&1 &
    pid=$!
    wid=""
    for _ in $(seq 1 100); do
        wid="$(xdotool search --onlyvisible --name "^Lorikeet by Fernhollow" 2>/dev/null | head -1)"
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || fail "no window for $3"
    sleep 0.5
    title >/dev/null
    geometry
}
deck_keys() { xdotool windowfocus "$wid"; click 480 62; sleep 0.2; }
# The framework's own chooser: the path typed in its file name box (62 px
# above its foot); Return goes to the folder, Return again takes the name.
choose() {
    focus_window "$1" || fail "no chooser '$1'"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
    xdotool mousemove $((DX + DWIDTH / 2)) $((DY + DHEIGHT - 62)) click 1
    xdotool key ctrl+a
    xdotool type --delay 10 "$2"
    xdotool key Return
    sleep 0.5
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && xdotool key Return
    sleep 0.3
}
# A folder: its path typed and Return goes into it; the chooser's Open key takes it.
choose_folder() {
    focus_window "$1" || fail "no chooser '$1'"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
    xdotool mousemove $((DX + DWIDTH / 2)) $((DY + DHEIGHT - 62)) click 1
    xdotool key ctrl+a
    xdotool type --delay 10 "$2"
    xdotool key Return
    sleep 0.5
    xdotool mousemove $((DX + DWIDTH - 56)) $((DY + DHEIGHT - 24)) click 1
    sleep 0.3
}
wait_file() { for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }
quit() {
    "$HERE/xwin.py" close "$wid"
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "$1"
    wait "$pid"
    pid=""
}
# The keys of the multitrack face.
LOAD_KEY="$((48 + 9 * 71 + 33)) 776"
SAVE_KEY="$((48 + 10 * 71 + 33)) 776"

# ADVANCED: the multitrack face, 1500 x 846.
start a.settings app1.log "$WORK/tone.wav"
wait_title "Lorikeet by Fernhollow - tone" || fail "after opening the title is '$(title)'"
# (the mode can't change while the file is still loading: again until it can)
for _ in 1 2 3 4 5; do
    click 540 37
    for _ in $(seq 1 20); do geometry; [ "$WIDTH" = 1500 ] && break; sleep 0.1; done
    [ "$WIDTH" = 1500 ] && break
done
[ "$WIDTH" = 1500 ] || fail "ADVANCED left the window $WIDTH wide"

# + ADD TRACK under the three rows, then LOAD > "Add a sound file as a new track...": track 5.
click 110 609
sleep 0.4
click $LOAD_KEY
sleep 0.6
xdotool key Down Down Down Return
choose "Load a sound file" "$WORK/tone2.wav"
sleep 1.5
deck_keys

# M on track 1, then SAVE > the mix and each track > WAV 24-bit.
click 97 375
sleep 0.3
click $SAVE_KEY
sleep 0.6
xdotool key Down Down Right
sleep 0.3
xdotool key Return
choose "Save the mix and each track" "$WORK/out/Session.wav"
wait_file "$WORK/out/Session - Track 5.wav" || fail "no stem for track 5: $(ls "$WORK/out")"
sleep 1
files="$(cd "$WORK/out" && ls)"
[ "$files" = "$(printf 'Session - Track 5.wav\nSession.wav')" ] || fail "the stems save wrote: $files"
for f in "$WORK"/out/*.wav; do
    codec="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$f")"
    [ "$codec" = pcm_s24le ] || fail "$f is $codec"
done
# Track 1 muted, the master as it came: the mix is track 5's stem, sample for sample.
pcm() { ffmpeg -v error -i "$1" -f s24le - | md5sum; }
[ "$(pcm "$WORK/out/Session.wav")" = "$(pcm "$WORK/out/Session - Track 5.wav")" ] \
    || fail "the mix is not what the one audible track gives"

# SAVE > "The whole tape...".
click $SAVE_KEY
sleep 0.6
xdotool key Down Down Down Return
choose "Save the whole tape" "$WORK/out/Session.lorikeet"
wait_file "$WORK/out/Session.lorikeet" || fail "no tape file"
wait_title "Lorikeet by Fernhollow - Session" || fail "after saving the tape the title is '$(title)'"
quit "a saved tape still asked before closing"

# The tape opened again from the command line, and saved again: the same tracks.
start a.settings app2.log "$WORK/out/Session.lorikeet"
wait_title "Lorikeet by Fernhollow - Session" || fail "the reopened tape's title is '$(title)'"
for _ in $(seq 1 50); do geometry; [ "$WIDTH" = 1500 ] && break; sleep 0.1; done
[ "$WIDTH" = 1500 ] || fail "a tape opened on a face $WIDTH wide"
deck_keys
click $SAVE_KEY
sleep 0.6
xdotool key Down Down Down Return
choose "Save the whole tape" "$WORK/out/Again.lorikeet"
wait_file "$WORK/out/Again.lorikeet" || fail "the reopened tape was not saved again"
sleep 0.5
tracks() { "$CLI" info "$1" | tail -n +2; }
first="$(tracks "$WORK/out/Session.lorikeet")"
echo "$first" | grep -q '1. Track 1: take "tone".*muted' || fail "track 1 as saved: $first"
echo "$first" | grep -q '5. Track 5: take "tone2"' || fail "track 5 as saved: $first"
[ "$(echo "$first" | grep -c 'Track')" = 5 ] || fail "not five tracks: $first"
[ "$first" = "$(tracks "$WORK/out/Again.lorikeet")" ] || fail "the reopened tape has other tracks"
quit "the reopened tape asked before closing"

# An album: find the songs (gaps of a second), name them, save them as MP3 320.
start b.settings app3.log "$WORK/album.wav"
wait_title "Lorikeet by Fernhollow - album" || fail "the album's title is '$(title)'"
sleep 1.5 # the ALBUM menu opens once the file is in
ALBUM_KEY="873 626"
click $ALBUM_KEY
sleep 0.6
xdotool key Down Return
sleep 2
click $ALBUM_KEY
sleep 0.6
xdotool key Down Down Down Down Down Down Return # "Name the songs..."
sleep 2
xdotool key ctrl+a
xdotool type --delay 5 "Night Drive"
xdotool key Tab
xdotool type --delay 5 "The Lorikeets"
for song in "Harbour Lights" "Paper Boats" "Last Tram"; do
    xdotool key Tab
    xdotool type --delay 5 "$song"
    xdotool key Tab
done
sleep 0.3
deck_keys # a click on the face closes the panel
click $ALBUM_KEY
sleep 0.6
xdotool key Down Down Down Down Down Down Down Right
sleep 0.3
xdotool key Down Down Down Down Down Return # WAV 24, 16, 32, FLAC 16, 24, MP3 320
choose_folder "^Where to put the album folder .Night Drive. .MP3 320 kbps.$" "$WORK/albums"
album="$WORK/albums/Night Drive"
wait_file "$album/03 - Last Tram.mp3" || fail "the album was not saved: $(ls -R "$WORK/albums")"
sleep 1
/usr/bin/python3 - "$album" <<'PY' || fail "the album's tags"
import glob, os, sys
import mutagen
files = sorted(glob.glob(os.path.join(sys.argv[1], "*")))
want = ["01 - Harbour Lights.mp3", "02 - Paper Boats.mp3", "03 - Last Tram.mp3"]
if [os.path.basename(f) for f in files] != want:
    sys.exit("files: %s" % files)
for n, f in enumerate(files, 1):
    tags = mutagen.File(f, easy=True)
    got = {k: tags[k][0] for k in ("title", "album", "albumartist", "tracknumber") if k in tags}
    title = want[n - 1][5:-4]
    if got.get("title") != title or got.get("album") != "Night Drive" or got.get("albumartist") != "The Lorikeets" \
            or got.get("tracknumber", "").split("/")[0] != str(n):
        sys.exit("%s: %s" % (f, got))
    # Each song runs from divider to divider, in the middle of the gaps.
    if not 24.0 < tags.info.length < 30.0 or tags.info.bitrate != 320000:
        sys.exit("%s: %.1f s at %d" % (f, tags.info.length, tags.info.bitrate))
PY
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
echo "ok"
