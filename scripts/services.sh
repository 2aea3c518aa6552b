# Sourced by scripts/test and scripts/bench: starts the services the tests use
# (an X server, a session D-Bus and a private sound server with a null sink as
# the default output) in a private folder, and stops them on exit.

LK_SERVICES_DIR=""
LK_SERVICE_PIDS=()

lk_start_services() {
    LK_SERVICES_DIR="$(mktemp -d /tmp/lorikeet-services.XXXXXX)"
    mkdir -p "$LK_SERVICES_DIR/runtime" "$LK_SERVICES_DIR/home"
    chmod 700 "$LK_SERVICES_DIR/runtime"

    # X server
    local display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$LK_SERVICES_DIR/xvfb.log" 2>&1 &
    LK_SERVICE_PIDS+=($!)
    export DISPLAY=":$display"

    # session bus
    local busaddr
    busaddr="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$LK_SERVICES_DIR/dbus.pid")"
    LK_SERVICE_PIDS+=("$(cat "$LK_SERVICES_DIR/dbus.pid")")
    export DBUS_SESSION_BUS_ADDRESS="$busaddr"

    # sound server with a bit-exact float null sink
    export XDG_RUNTIME_DIR="$LK_SERVICES_DIR/runtime"
    mkdir -p "$XDG_RUNTIME_DIR/pulse"
    HOME="$LK_SERVICES_DIR/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
        -L "module-null-sink sink_name=speakers format=float32le rate=48000 channels=2 norewinds=1 sink_properties=device.description=Speakers" \
        -L module-always-sink >"$LK_SERVICES_DIR/pulse.log" 2>&1 &
    LK_SERVICE_PIDS+=($!)
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

    local i
    for i in $(seq 1 100); do
        if pactl info >/dev/null 2>&1 && [ -e "/tmp/.X11-unix/X$display" ]; then break; fi
        sleep 0.05
    done
    pactl set-default-sink speakers >/dev/null 2>&1 || echo "warning: the test sound server did not start" >&2
    [ -e "/tmp/.X11-unix/X$display" ] || echo "warning: the test X server did not start" >&2

    # The tests run with a home of their own, so they never touch the user's
    # settings or takes.
    export LORIKEET_TEST_HOME="$LK_SERVICES_DIR/home"
}

lk_stop_services() {
    local pid
    for pid in "${LK_SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${LK_SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ -n "$LK_SERVICES_DIR" ] && rm -rf "$LK_SERVICES_DIR"
}
