#!/usr/bin/env bash
# A sound server stopped in the middle of a take (SIGSTOP) and let go on
# (SIGCONT), on PulseAudio and on PipeWire, with the command line and the
# deck. A server that was only held up sends what it played meanwhile when it
# goes on: the take keeps it, and on PulseAudio it is bit for bit what the
# output's monitor gave a recording beside it. Whatever the take lacks, the
# summary says, and no more. Both programs quit on SIGTERM while the server
# is stopped and after it went on, with exit code 0.
#
# It starts a private set of services (X server, buses, both sound servers)
# of its own, so stopping a server touches no other test; one run per server.
set -u
APP="$1"
CLI="$2"
SERVERS="$3" # PulseAudio or PipeWire
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-frozen.XXXXXX)"
pid=""
cli=""
player=""
ref=""
frozen=""
cleanup() {
    [ -n "$frozen" ] && kill -CONT "$frozen" 2>/dev/null
    for p in $pid $cli $player $ref; do kill "$p" 2>/dev/null; done
    lk_stop_services >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT
. "$HERE/e2e_lib.sh"
. "$HERE/../../scripts/services.sh"

command -v Xvfb >/dev/null && command -v pulseaudio >/dev/null || { echo "no X server or PulseAudio to start"; exit 77; }
lk_start_services >/dev/null 2>&1
# Started in this order: Xvfb, the bus, PulseAudio, then PipeWire's bus, pipewire, wireplumber, pipewire-pulse.
pulse_pid="${LK_SERVICE_PIDS[2]}"
pipewire_pid="${LK_SERVICE_PIDS[4]:-}"
pulse_server="$PULSE_SERVER"
export HOME="$WORK/home"
mkdir -p "$HOME"
takes="$HOME/.local/share/Fernhollow/Lorikeet/Takes"
"$HERE/xwin.py" atoms || fail "no X server to talk to"

# Noise: no stretch of it looks like another, so the take is placed in the reference exactly.
ffmpeg -v error -f lavfi -i "anoisesrc=d=60:c=white:a=0.25:seed=11" -ac 2 -ar 48000 -c:a pcm_f32le "$WORK/noise.wav" \
    || fail "no test signal"

play() {
    paplay -d speakers "$WORK/noise.wav" &
    player=$!
    wait_for "the noise on the sound server" plays_on_server "$player"
}
stop_playing() {
    kill "$player" 2>/dev/null
    wait "$player" 2>/dev/null
    player=""
}
freeze() {
    frozen="$1"
    kill -STOP "$frozen"
}
thaw() {
    kill -CONT "$frozen"
    frozen=""
}
# The server is held up this long: the stretch the scenario is about, not a wait.
hold_up() { sleep 3; }
cli_says() { grep -q "$1" "$WORK/cli.err"; }
start_cli() {
    "$CLI" record -o "$WORK/$1" --format wav32f --json >"$WORK/cli.out" 2>"$WORK/cli.err" &
    cli=$!
    within "$E2E_TIMEOUT" cli_says "The take is written as it records" \
        || fail "waited ${E2E_TIMEOUT} s for the command line to record: $(tail -3 "$WORK/cli.err")"
    take_start=""
    wait_for "a take being recorded" take_grows_from
    wait_for "a second in the take" take_grows 48000
}
end_cli() {
    kill -TERM "$cli"
    within "$E2E_TIMEOUT" ended "$cli" || fail "$1: lorikeet-cli still runs ${E2E_TIMEOUT} s after SIGTERM"
    wait "$cli"
    local rc=$?
    cli=""
    [ $rc -eq 0 ] || fail "$1: lorikeet-cli ended with exit code $rc: $(tail -3 "$WORK/cli.err")"
}

for server in $SERVERS; do
    if [ $server = PipeWire ]; then
        [ -n "${LORIKEET_PIPEWIRE_SERVER:-}" ] && [ -n "$pipewire_pid" ] || { echo "no PipeWire: its rows are skipped"; continue; }
        export PULSE_SERVER="$LORIKEET_PIPEWIRE_SERVER"
        server_pid="$pipewire_pid"
    else
        export PULSE_SERVER="$pulse_server"
        server_pid="$pulse_pid"
    fi
    rm -rf "$takes"

    # The command line through a freeze: the take against the monitor's own
    # recording, and the summary against the time the take lacks.
    play
    parec -d speakers.monitor --format=float32le --rate=48000 --channels=2 --raw "$WORK/reference.raw" &
    ref=$!
    start_cli through.wav
    started=$(date +%s.%N)
    freeze "$server_pid"
    hold_up
    thaw
    wait_for "two seconds more in the take after the server went on" take_grows $((48000 * 6))
    ended_at=$(date +%s.%N)
    end_cli "$server through a freeze"
    kill "$ref" 2>/dev/null
    wait "$ref" 2>/dev/null
    ref=""
    stop_playing
    python3 - "$WORK/through.wav" "$WORK/reference.raw" "$WORK/cli.out" "$server" "$started" "$ended_at" <<'PY' \
        || fail "$server: the take through a freeze is not what the server played"
import json, struct, sys
take_path, ref_path, out_path, server, started, ended = sys.argv[1:]
b = open(take_path, "rb").read()
at = 12
while at + 8 <= len(b):
    cid, n = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
    if cid == b"data":
        take = b[at + 8:at + 8 + n]
        break
    at += 8 + n + (n & 1)
frame = 8
frames = len(take) // frame
status = json.loads(open(out_path).read().splitlines()[-1])["status"]
print(server, "take", frames / 48000.0, "s;", status)
missing = 0.0
if "sent no sound for " in status:
    missing = float(status.split("sent no sound for ")[1].split(" s")[0])
# The take and what it says it lacks make up the time it ran (the command
# line saves from its first frame to SIGTERM; both ends are loose by the
# moments the script takes to see them).
ran = float(ended) - float(started)
if not (ran - 0.7 <= frames / 48000.0 + missing - 1.0 <= ran + 1.5):
    sys.exit("the take (%.2f s) and what it lacks (%.2f s) do not make up the %.2f s it ran" % (frames / 48000.0, missing, ran))
if server == "PulseAudio":
    # The take is the monitor's sound bit for bit, the held-up stretch included.
    ref = open(ref_path, "rb").read()
    first = 0
    while first < len(take) and take[first:first + frame] == b"\0" * frame:
        first += frame
    start = ref.find(take[first:first + 256 * frame])
    if start < 0:
        sys.exit("the take's start is not in the reference")
    whole = take[first:]
    stretch = ref[start:start + len(whole)]
    if stretch != whole:
        wrong = next(i for i in range(0, len(whole), frame) if whole[i:i + frame] != stretch[i:i + frame])
        sys.exit("the take differs from the reference from its frame %d on" % ((first + wrong) // frame))
    if missing != 0.0:
        sys.exit("nothing is missing, but the summary says %.1f s is" % missing)
PY

    # The command line quits while the server is stopped.
    play
    start_cli while.wav
    freeze "$server_pid"
    end_cli "$server, stopped"
    thaw
    stop_playing

    # The deck: SIGTERM while the server is stopped, and after a freeze and STOP.
    for when in stopped after; do
        play
        start_app "deck-$server-$when.log" --settings "$WORK/deck.settings"
        focus_deck
        xdotool key r
        take_start=""
        wait_for "a take being recorded" take_grows_from
        wait_for "a second in the take" take_grows 48000
        freeze "$server_pid"
        if [ $when = after ]; then
            hold_up
            thaw
            wait_for "a second more after the server went on" take_grows $((48000 * 5))
            focus_deck
            xdotool key Escape
            finished() { [ ! -f "$take_start.recording" ]; }
            wait_for "the take to be finished" finished
        fi
        kill -TERM "$pid"
        within "$E2E_TIMEOUT" ended "$pid" || fail "$server: the deck still runs ${E2E_TIMEOUT} s after SIGTERM ($when)"
        wait "$pid"
        rc=$?
        pid=""
        [ -n "$frozen" ] && thaw
        [ $rc -eq 0 ] || fail "$server: the deck ended with exit code $rc ($when): $(tail -3 "$WORK/deck-$server-$when.log")"
        stop_playing
    done
done
echo "ok"
