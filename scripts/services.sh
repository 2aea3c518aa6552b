# Sourced by scripts/test and scripts/bench: starts the services the tests use
# (an X server, a session D-Bus and a private sound server with a null sink as
# the default output) in a private folder, and stops them on exit.
#
# Beside the PulseAudio that PULSE_SERVER names, a private PipeWire desktop
# (pipewire, wireplumber, pipewire-pulse, each with its own runtime folder,
# home and session bus) answers at LORIKEET_PIPEWIRE_SERVER, so tests can run
# against both; LORIKEET_PIPEWIRE_RUNTIME_DIR reaches its native socket, and
# LORIKEET_PIPEWIRE_ALSA_CONFIG is an ALSA configuration that sends a program's
# ALSA output to it through PipeWire's own plug-in (unpacked by scripts/setup,
# never installed). Any of them is left unset when it cannot be had.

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
    # A desktop's display has a refresh rate and its window manager sets the
    # work area; Xvfb has neither until it is given them.
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/xdesktop.py" >/dev/null 2>&1 \
        || echo "warning: the test X server kept its mode without a refresh rate" >&2

    lk_start_pipewire

    # The tests run with a home of their own, so they never touch the user's
    # settings or takes.
    export LORIKEET_TEST_HOME="$LK_SERVICES_DIR/home"
}

lk_start_pipewire() {
    unset LORIKEET_PIPEWIRE_SERVER LORIKEET_PIPEWIRE_RUNTIME_DIR LORIKEET_PIPEWIRE_ALSA_CONFIG
    local tool
    for tool in pipewire wireplumber pipewire-pulse; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "warning: $tool is missing: the PipeWire tests are skipped" >&2
            return 0
        fi
    done

    local pw="$LK_SERVICES_DIR/pipewire"
    mkdir -p "$pw/runtime" "$pw/config" "$pw/home"
    chmod 700 "$pw/runtime"
    local pwbus
    pwbus="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$pw/dbus.pid")"
    LK_SERVICE_PIDS+=("$(cat "$pw/dbus.pid")")

    # The daemons see only their own folders and bus, never the machine's.
    local env=(env -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR -u DISPLAY
        XDG_RUNTIME_DIR="$pw/runtime" XDG_CONFIG_HOME="$pw/config" HOME="$pw/home"
        DBUS_SESSION_BUS_ADDRESS="$pwbus" PULSE_SERVER="unix:$pw/runtime/pulse/native")
    "${env[@]}" pipewire >"$pw/pipewire.log" 2>&1 &
    LK_SERVICE_PIDS+=($!)
    local i
    for i in $(seq 1 100); do
        [ -S "$pw/runtime/pipewire-0" ] && break
        sleep 0.05
    done
    "${env[@]}" wireplumber >"$pw/wireplumber.log" 2>&1 &
    LK_SERVICE_PIDS+=($!)
    "${env[@]}" pipewire-pulse >"$pw/pipewire-pulse.log" 2>&1 &
    LK_SERVICE_PIDS+=($!)

    for i in $(seq 1 100); do
        "${env[@]}" pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    if ! "${env[@]}" pactl load-module module-null-sink sink_name=speakers format=float32le rate=48000 channels=2 \
        sink_properties=device.description=Speakers >/dev/null 2>&1; then
        echo "warning: the test PipeWire did not start: the PipeWire tests are skipped" >&2
        return 0
    fi
    # The session manager takes a moment to see the new sink.
    for i in $(seq 1 100); do
        "${env[@]}" pactl set-default-sink speakers >/dev/null 2>&1
        [ "$("${env[@]}" pactl get-default-sink 2>/dev/null)" = speakers ] && break
        sleep 0.05
    done
    export LORIKEET_PIPEWIRE_SERVER="unix:$pw/runtime/pulse/native"
    export LORIKEET_PIPEWIRE_RUNTIME_DIR="$pw/runtime"

    # PipeWire's ALSA plug-in, for the one program a test points at it.
    local alsa
    alsa="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/pipewire-alsa"
    local plugins="$alsa/usr/lib/x86_64-linux-gnu/alsa-lib" confs="$alsa/usr/share/alsa/alsa.conf.d"
    if [ -e "$plugins/libasound_module_pcm_pipewire.so" ] && [ -e "$confs/99-pipewire-default.conf" ]; then
        # The system's configuration without the files it loads from conf.d
        # (the pulse plug-in's default among them), and PipeWire's instead.
        awk '/^@hooks \[/ { skip = 1 } ! skip { print } skip && /^\]/ { skip = 0 }' /usr/share/alsa/alsa.conf \
            >"$pw/alsa.conf"
        cat >>"$pw/alsa.conf" <<EOF
pcm_type.pipewire { lib "$plugins/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$plugins/libasound_module_ctl_pipewire.so" }
<$confs/50-pipewire.conf>
<$confs/99-pipewire-default.conf>
EOF
        export LORIKEET_PIPEWIRE_ALSA_CONFIG="$pw/alsa.conf"
    else
        echo "warning: PipeWire's ALSA plug-in is not unpacked (scripts/setup does it): its tests are skipped" >&2
    fi
}

lk_stop_services() {
    local pid
    for pid in "${LK_SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${LK_SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ -n "$LK_SERVICES_DIR" ] && rm -rf "$LK_SERVICES_DIR"
}
