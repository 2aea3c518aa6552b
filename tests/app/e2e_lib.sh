# Helpers shared by the end-to-end scripts that drive the real program on a
# private X server. Sourced once WORK is set; the scripts keep `wid` (the
# deck's window), X and Y (its place on the screen) and `dialog` current.

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/app*.log; do [ -f "$f" ] && tail -5 "$f"; done
    # LORIKEET_E2E_SHOT=file.png keeps a picture of the screen at the failure.
    [ -n "${LORIKEET_E2E_SHOT:-}" ] && ffmpeg -v error -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 -y "$LORIKEET_E2E_SHOT"
    exit 1
}

geometry() { eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"; }
# The framework may make the window again as it starts (for its title bar):
# a window that is gone is looked for again.
title() {
    xdotool getwindowname "$wid" 2>/dev/null && return
    wid="$(xdotool search --onlyvisible --name "^Lorikeet by Fernhollow" 2>/dev/null | head -1)"
    [ -n "$wid" ] && xdotool getwindowname "$wid" 2>/dev/null
}
wait_title() { for _ in $(seq 1 100); do [ "$(title)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
# Face coordinates to the screen: the window shows the face at its natural size.
at() { echo "$((X + $1)) $((Y + $2))"; }
click() { xdotool mousemove $(at "$1" "$2") click 1; }

# With no window manager the keyboard does not follow new windows by itself.
dialog=""
focus_window() {
    dialog=""
    for _ in $(seq 1 50); do
        dialog="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)"
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] && xdotool windowfocus "$dialog"
}
# A click in the framework's chooser's file name box (62 px above its foot).
click_file_box() {
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
    xdotool mousemove $((DX + DWIDTH / 2)) $((DY + DHEIGHT - 62)) click 1
}
