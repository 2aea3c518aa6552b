# Helpers shared by the end-to-end scripts that drive the real program on a
# private X server. Sourced once APP and WORK are set; the scripts keep `pid`
# (the program's process), `wid` (the deck's window) and X and Y (its place on
# the screen) current.
#
# Nothing here sleeps for a fixed time: every step waits for what it caused (a
# window appears or goes, the title changes, a file is written, the sound
# server hears something) and fails with a message saying what it waited for
# after E2E_TIMEOUT seconds, so the scripts hold on a busy machine.

E2E_TIMEOUT="${LORIKEET_E2E_TIMEOUT:-30}"
pid=""
wid=""

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/app*.log; do [ -f "$f" ] && tail -5 "$f"; done
    # LORIKEET_E2E_SHOT=file.png keeps a picture of the screen at the failure.
    [ -n "${LORIKEET_E2E_SHOT:-}" ] && ffmpeg -v error -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 -y "$LORIKEET_E2E_SHOT"
    exit 1
}

# within SECONDS COMMAND...: true as soon as COMMAND succeeds, false once SECONDS have gone.
within() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}
# wait_for WHAT COMMAND...: waits until COMMAND succeeds; the test fails after E2E_TIMEOUT seconds.
wait_for() {
    local what="$1"
    shift
    within "$E2E_TIMEOUT" "$@" || fail "waited ${E2E_TIMEOUT} s for $what"
}
alive() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }
file_written() { [ -s "$1" ]; }

#==============================================================================
# The program

# The desktop's file choosers the framework uses when they are installed: it
# runs `which zenity` and `which kdialog` through PATH at each chooser. A
# `which` of our own, first in the program's PATH only, answers "not
# installed" for the ones named here. kdialog (KDE's) is always hidden: these
# scripts do not drive it, and the framework takes it only in a KDE session or
# without zenity. LORIKEET_E2E_OWN_CHOOSER=1 hides zenity from every scenario.
hide_choosers() {
    local hidden="kdialog" real
    [ "${1:-}" = zenity ] || [ "${LORIKEET_E2E_OWN_CHOOSER:-0}" = 1 ] && hidden="kdialog|zenity"
    real="$(PATH="${PATH#"$WORK/shim:"}" command -v which)" || fail "no which"
    mkdir -p "$WORK/shim"
    cat >"$WORK/shim/which" <<EOF
#!/bin/sh
# What the program under test is told about the desktop's choosers: not installed.
for a in "\$@"; do
    case "\$a" in $hidden) exit 1 ;; esac
done
exec "$real" "\$@"
EOF
    chmod +x "$WORK/shim/which"
}

# start_app LOG ARGUMENTS...: starts the program (its output in $WORK/LOG) and
# waits for its deck's window.
start_app() {
    local log="$1"
    shift
    [ -x "$WORK/shim/which" ] || hide_choosers
    PATH="$WORK/shim:$PATH" "$APP" "$@" >"$WORK/$log" 2>&1 &
    pid=$!
    wid=""
    wait_for "the deck's window" deck_window
    geometry
}
# The deck's window: the framework shows small windows of the same name for a
# moment as it starts; the deck's is at least 840 px wide.
find_deck() {
    local w WIDTH=0
    for w in $(xdotool search --all --onlyvisible --pid "$pid" --name "^Lorikeet by Fernhollow" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep '^WIDTH=')"
        [ "${WIDTH:-0}" -ge 840 ] && wid="$w" && return 0
    done
    return 1
}
deck_window() {
    alive "$pid" || fail "Lorikeet ended as it started"
    find_deck
}
# stop_app WHAT: asks the program to close as a window manager's close button
# does and waits for it to end; it must end by itself.
stop_app() {
    "$HERE/xwin.py" close "$wid"
    within "$E2E_TIMEOUT" ended "$pid" || fail "$1"
    wait "$pid"
    pid=""
}

geometry() { eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"; }
# The framework may make the window again as it starts (for its title bar):
# a window that is gone is looked for again.
title() {
    xdotool getwindowname "$wid" 2>/dev/null && return
    find_deck && xdotool getwindowname "$wid" 2>/dev/null
}
has_title() { [ "$(title)" = "$1" ]; }
wait_title() { within "$E2E_TIMEOUT" has_title "$1"; }
# Face coordinates to the screen: the window shows the face at its natural
# size (where the window is now: it may have been placed again).
at() { echo "$((X + $1)) $((Y + $2))"; }
click() {
    title >/dev/null
    geometry
    xdotool mousemove $(at "$1" "$2") click 1
}

# The title names a file as soon as it starts loading; the deck's keys that
# play refuse until it is in. The PLAY key lights up then (its symbol goes from
# grey to white): the brightest pixel around the symbol of the one-take
# face's PLAY key.
play_lit() {
    geometry
    ffmpeg -v error -f x11grab -video_size 24x24 -i "$DISPLAY+$((X + 152 - 12)),$((Y + 724 - 12))" -frames:v 1 \
        -f rawvideo -pix_fmt gray - 2>/dev/null \
        | python3 -c 'import sys; sys.exit(0 if max(sys.stdin.buffer.read() or b"\0") > 180 else 1)'
}
wait_playable() { wait_for "the PLAY key to light up (the take loaded)" play_lit; }

#==============================================================================
# Windows and the keyboard

visible() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
gone() { ! visible "$1"; }
override_redirect() { xwininfo -id "$1" 2>/dev/null | grep -q "Override Redirect State: yes"; }
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
takes_focus() { has_focus "$1" || { xdotool windowfocus "$1" 2>/dev/null; has_focus "$1"; }; }
# focus WINDOW: the keyboard to WINDOW. With no window manager the keyboard
# does not follow new windows by itself; with one, this is what a click on
# its title bar does.
focus() { wait_for "window $1 to take the keyboard" takes_focus "$1"; }
focus_deck() {
    title >/dev/null
    geometry
    focus "$wid"
}

# A window of the program's own titled like the regular expression $1 (its
# questions: "Lorikeet", "File already exists"); sets `box`.
box=""
app_box() {
    box="$(xdotool search --all --onlyvisible --pid "$pid" --name "^$1\$" 2>/dev/null | head -1)"
    [ -n "$box" ]
}
wait_box() { wait_for "a window '$1' of Lorikeet's" app_box "$1"; }

#==============================================================================
# Menus: the framework's popup menus are windows of their own, of the
# program's process, that never take the keyboard (keys go on to the deck's
# window, which hands them to the menu).

app_windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort; }
menus=""
menu=""
new_menu() {
    menu="$(comm -13 <(echo "$1") <(app_windows) | head -1)"
    [ -n "$menu" ]
}
# open_menu COMMAND...: runs COMMAND (a click on a key, keys on the deck) and
# waits for the menu it opens.
open_menu() {
    local before
    before="$(app_windows)"
    "$@"
    wait_for "a menu to open after '$*'" new_menu "$before"
    menus="$menu"
}
# open_menu_when_ready COMMAND...: the same for a key that refuses while the
# take is still loading or a job runs (it says so on the status line): the
# press is made again until the menu opens.
open_menu_when_ready() {
    local before end=$((SECONDS + E2E_TIMEOUT))
    before="$(app_windows)"
    until "$@" && within 3 new_menu "$before"; do
        [ "$SECONDS" -ge "$end" ] && fail "waited ${E2E_TIMEOUT} s for a menu to open after '$*'"
    done
    menus="$menu"
}
# open_submenu KEYS...: keys in the open menu that open one of its submenus.
open_submenu() {
    local before
    before="$(app_windows)"
    xdotool key "$@"
    wait_for "a submenu to open after '$*'" new_menu "$before"
    menus="$menus $menu"
}
menus_gone() {
    local m
    for m in $menus; do visible "$m" && return 1; done
    return 0
}
# menu_keys KEYS...: keys in the open menu, the last of which chooses an item
# (or closes it); waits for the menu and its submenus to go.
menu_keys() {
    xdotool key "$@"
    wait_for "the menu to close after '$*'" menus_gone
}

#==============================================================================
# File choosers

# choose_file TITLE MODE PATH [replace]
# Drives the file chooser titled TITLE (a regular expression), whichever the
# framework opened: its own (a window of the program's process) or zenity's
# GTK chooser (a window of a zenity process the program started). MODE is
# open, save or folder; PATH is typed in full, or, when empty, what the
# chooser offers is taken. With "replace", a save over a file that exists
# answers the chooser's question with its replace key; without it, the
# question is a failure. Returns once the chooser has gone.
chooser=""
chooser_pid=""
chooser_kind=""
find_chooser() {
    local w p
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        p="$(xdotool getwindowpid "$w" 2>/dev/null)" || continue
        if [ "$p" = "$pid" ]; then
            chooser_kind=own
        elif [ "$(cut -d' ' -f4 "/proc/$p/stat" 2>/dev/null)" = "$pid" ]; then
            chooser_kind="$(cat "/proc/$p/comm" 2>/dev/null)"
        else
            continue
        fi
        chooser="$w"
        chooser_pid="$p"
        return 0
    done
    return 1
}
choose_file() {
    local title="$1" mode="$2" path="$3" replace="${4:-}"
    chooser=""
    wait_for "the file chooser '$title'" find_chooser "$title"
    case "$chooser_kind" in
        own) own_chooser "$mode" "$path" "$replace" ;;
        zenity) gtk_chooser "$mode" "$path" "$replace" ;;
        *) fail "the chooser '$title' is $chooser_kind's, which these scripts do not drive" ;;
    esac
}

# The framework's own chooser. Its file name box sits 62 px above its foot:
# a typed path and Return go to the path's folder and put the name in the box;
# Return again takes a file. A folder is taken with the Open key (56 px from
# the right, 24 above the foot) once the chooser shows it. Saving over a file,
# it asks in a box of its own, "File already exists", whose Overwrite key is
# Return (Cancel is Escape).
own_done() { gone "$chooser" || app_box "File already exists"; }
own_chooser() {
    local mode="$1" path="$2" replace="$3"
    focus "$chooser"
    eval "$(xdotool getwindowgeometry --shell "$chooser" | sed 's/^/D/')"
    if [ -n "$path" ]; then
        xdotool mousemove $((DX + DWIDTH / 2)) $((DY + DHEIGHT - 62)) click 1
        xdotool key ctrl+a
        xdotool type --delay 10 "$path"
        xdotool key Return
    fi
    if [ "$mode" = folder ]; then
        xdotool mousemove $((DX + DWIDTH - 56)) $((DY + DHEIGHT - 24)) click 1
    else
        xdotool key Return
    fi
    wait_for "the chooser to close or ask" own_done
    if app_box "File already exists"; then
        [ -n "$replace" ] || fail "the chooser asks whether to overwrite ${path:-the file}"
        focus "$box"
        xdotool key Return
        wait_for "the overwrite question to go" gone "$box"
    fi
    wait_for "the chooser to close" gone "$chooser"
}

# zenity's GTK chooser. For open and folder, Ctrl+L opens the location box
# for a typed path; for save, the name box has the keyboard and takes a full
# path. The box completes names from the folder as it reads it: Delete drops
# a completion it has added, and Home keeps it from adding one later (it
# completes only with the cursor at the end). Return takes the path; when it
# comes as the box's list of names opens, it only closes the list, so it is
# pressed again while the chooser stays and asks nothing. Saving over a file,
# GTK asks "A file named ... already exists" with Cancel and Replace; Replace
# is its default (Return would press it), and Alt+R, its mnemonic, presses it
# here by name.
gtk_question=""
gtk_asks() {
    local w
    gtk_question=""
    for w in $(xdotool search --onlyvisible --pid "$chooser_pid" 2>/dev/null); do
        [ "$w" != "$chooser" ] && ! override_redirect "$w" && gtk_question="$w" && return 0
    done
    return 1
}
gtk_done() { ended "$chooser_pid" || gtk_asks; }
gtk_chooser() {
    local mode="$1" path="$2" replace="$3" try
    focus "$chooser"
    if [ -n "$path" ]; then
        if [ "$mode" = save ]; then xdotool key ctrl+a; else xdotool key ctrl+l; fi
        xdotool type --delay 10 "$path"
        xdotool key Delete Home
    fi
    for try in 1 2 3 4 5 6; do
        xdotool key Return
        within $((2 * try)) gtk_done && break
        [ "$try" = 6 ] && fail "the GTK chooser took no path after six presses of Return"
        gtk_done && break
        takes_focus "$chooser" || true
    done
    if gtk_asks; then
        [ -n "$replace" ] || fail "the GTK chooser asks whether to replace ${path:-the file}"
        focus "$gtk_question"
        xdotool key alt+r
    fi
    wait_for "zenity's chooser to finish" ended "$chooser_pid"
}

#==============================================================================
# Sound and takes

# hears_sound: true once the sound server's output monitor carries a sample
# louder than 0.02 (within E2E_TIMEOUT seconds of sound).
hears_sound() {
    timeout "$E2E_TIMEOUT" parec -d speakers.monitor --format=float32le --rate=48000 --channels=2 --raw 2>/dev/null \
        | python3 -c '
import array, sys
while True:
    block = sys.stdin.buffer.read(4800 * 8)
    if len(block) < 8:
        sys.exit(1)
    a = array.array("f")
    a.frombytes(block[: len(block) // 4 * 4])
    if max(abs(v) for v in a) > 0.02:
        sys.exit(0)
'
}
# hears_silence: true once a tenth of a second on the monitor is silent.
hears_silence() {
    timeout "$E2E_TIMEOUT" parec -d speakers.monitor --format=float32le --rate=48000 --channels=2 --raw 2>/dev/null \
        | python3 -c '
import array, sys
while True:
    block = sys.stdin.buffer.read(4800 * 8)
    if len(block) < 4800 * 8:
        sys.exit(1)
    a = array.array("f")
    a.frombytes(block)
    if max(abs(v) for v in a) < 1e-4:
        sys.exit(0)
'
}
# plays_on_server PID: the process has a stream on the sound server.
plays_on_server() { pactl list sink-inputs 2>/dev/null | grep -q "application.process.id = \"$1\""; }

# take_frames FILE: the whole frames a take (a WAV file being written) holds.
take_frames() {
    python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
at, align = 12, 0
while at + 8 <= len(b):
    cid, n = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
    if cid == b"fmt ":
        align = struct.unpack("<H", b[at + 20:at + 22])[0]
    if cid == b"data" and align:
        print((len(b) - at - 8) // align)
        break
    at += 8 + n + (n & 1)
PY
}
newest_take() { ls -t "$takes"/*.wav 2>/dev/null | head -1; }
# take_grows FRAMES: the take being recorded (the newest, with its marker)
# holds FRAMES more than when take_grows_from was called.
take_start=""
take_start_frames=0
take_grows_from() {
    take_start="$(newest_take)"
    [ -n "$take_start" ] && [ -f "$take_start.recording" ] && take_start_frames="$(take_frames "$take_start")" \
        && [ -n "$take_start_frames" ]
}
take_grows() { [ "$(take_frames "$take_start")" -ge $((take_start_frames + $1)) ] 2>/dev/null; }

