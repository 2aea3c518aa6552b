#!/usr/bin/env bash
# Starts the real program as a user would and checks it comes up with its
# window and stays up through its playback check (heard by the sound server);
# then checks that without a display it says so and exits.
set -u
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d /tmp/lorikeet-smoke.XXXXXX)"
. "$HERE/e2e_lib.sh"
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# Without a display: a clear message and exit code 1, never a crash.
out="$(env -u DISPLAY "$APP" --settings "$WORK/a.settings" 2>&1)"
rc=$?
if [ $rc -ne 1 ] || ! grep -q "needs a display" <<<"$out"; then
    echo "without a display: rc=$rc, output: $out"
    exit 1
fi

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
    echo "no X server or sound server for the window check"
    exit 77
fi

start_app out.log --settings "$WORK/b.settings" --qa-play
wait_for "Lorikeet's playback check on the sound server" plays_on_server "$pid"
alive "$pid" || fail "Lorikeet exited early: $(cat "$WORK/out.log")"
# SIGTERM (a logout, `kill`) closes as the close button does; with nobody to
# answer a question, Lorikeet still goes within a few seconds, cleanly.
kill -TERM "$pid"
within "$E2E_TIMEOUT" ended "$pid" || fail "still running ${E2E_TIMEOUT} s after SIGTERM"
wait "$pid"
rc=$?
pid=""
[ $rc -eq 0 ] || fail "exit code $rc after SIGTERM"
echo "ok"
